/*
 * Turns an error's kind into fixed text and appends the URL when there is one; detail is left out.
 */
#include "kaldo/http/client.h"

namespace kaldo::http {

std::string Error::description() const {
    std::string text;
    switch (kind) {
    case ErrorKind::builder: text = "builder error"; break;
    case ErrorKind::request: text = "error sending request"; break;
    case ErrorKind::redirect: text = "error following redirect"; break;
    }
    if (url) text += " for url (" + *url + ")";
    return text;
}

}  // namespace kaldo::http
