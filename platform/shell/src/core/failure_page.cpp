// The shell's failure page (see failure_page.h).
#include "core/failure_page.h"

#include <algorithm>

namespace kaldo::shell {
namespace {

// Turns a kind of failure into an address, a French sentence and a whole HTML page, and reads such
// an address back. The address keeps only one of two paths, which is enough to tell later whether
// the page retries by itself; the finer cause is found only in the page's text. The functions keep
// no state: only RetryBackoff does, with its count of tries.
constexpr std::string_view connection_path = "/connexion";
constexpr std::string_view crash_path = "/arret";

std::string_view path_of(std::string_view address) noexcept {
    // An address that ends with the origin is ruled out here, since front() on an empty view is
    // undefined.
    if (!address.starts_with(failure_origin) || address.size() == failure_origin.size()) return {};
    auto path = address.substr(failure_origin.size());
    if (path.front() != '/') return {};
    return path.substr(0, path.find_first_of("?#"));
}

// One pass over the input, so the "&" of an entity just written is never escaped again. Bytes of
// UTF-8 letters pass through unchanged.
std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Each text completes the sentence that failure_sentence begins, hence the small first letter.
std::string_view certificate_reason(CertificateProblem problem) {
    switch (problem) {
    case CertificateProblem::unknown_authority: return "il n'est pas délivré par une autorité reconnue.";
    case CertificateProblem::other_name: return "il est établi pour un autre nom.";
    case CertificateProblem::expired: return "il a expiré.";
    case CertificateProblem::not_yet_valid: return "il n'est pas encore valable.";
    case CertificateProblem::revoked: return "il a été révoqué.";
    case CertificateProblem::insecure: return "il repose sur un chiffrement trop faible.";
    case CertificateProblem::none:
    case CertificateProblem::other: break;
    }
    return "il n'est pas valable.";
}

constexpr std::string_view style = R"CSS(
html { background: #F3F4F6; color: #1F2937; font: 16px/1.5 system-ui, sans-serif; }
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center; }
main { max-width: 36em; padding: 2em; }
h1 { font-size: 1.5em; margin: 0 0 0.75em; }
p { margin: 0 0 1em; }
button { font: inherit; color: #FFFFFF; background: #374151; border: 0; border-radius: 6px; padding: 0.6em 1.6em; cursor: pointer; }
button:focus-visible { outline: 3px solid #9CA3AF; outline-offset: 2px; }
)CSS";

}  // namespace

std::string failure_page_address(LoadFailure failure) {
    std::string address(failure_origin);
    // Every kind but a crash, even none, gets the path that retries.
    address += failure == LoadFailure::crashed ? crash_path : connection_path;
    return address;
}

bool is_failure_page(std::string_view address) noexcept {
    const auto path = path_of(address);
    return path == connection_path || path == crash_path;
}

bool failure_page_retries(std::string_view address) noexcept { return path_of(address) == connection_path; }

// Plain text: the host goes in as it comes, so a caller that builds HTML must escape it first.
std::string failure_sentence(LoadFailure failure, CertificateProblem certificate, std::string_view host) {
    const std::string name(host);
    switch (failure) {
    case LoadFailure::no_network:
        return "Cet ordinateur n'est pas relié au réseau : " + name + " ne peut pas être joint.";
    case LoadFailure::name_not_found: return "Le nom " + name + " est introuvable sur le réseau.";
    case LoadFailure::refused: return "Le serveur " + name + " a refusé la connexion.";
    case LoadFailure::timed_out: return "Le serveur " + name + " n'a pas répondu à temps.";
    case LoadFailure::certificate:
        return "Le certificat du serveur " + name + " a été refusé : " + std::string(certificate_reason(certificate));
    case LoadFailure::crashed:
        // Without a host, the sentence must not read "La page de" followed by nothing.
        if (name.empty()) return "La page s'est fermée plusieurs fois de suite.";
        return "La page de " + name + " s'est fermée plusieurs fois de suite.";
    case LoadFailure::none:
    case LoadFailure::other: break;
    }
    return "La connexion au serveur " + name + " a échoué.";
}

std::string failure_page_html(LoadFailure failure, CertificateProblem certificate, std::string_view host) {
    const bool crashed = failure == LoadFailure::crashed;
    const std::string_view title =
        crashed ? "Le site du magasin s'est arrêté plusieurs fois" : "Le site du magasin ne peut pas être affiché";
    std::string_view hint = "Un nouvel essai est fait de lui-même dans quelques instants.";
    if (failure == LoadFailure::certificate) {
        hint = "Par sécurité, la page ne peut pas être affichée malgré ce refus. Un nouvel essai est fait de lui-même dans quelques instants.";
    } else if (crashed) {
        // No automatic try is promised here, as failure_page_retries is false for the crash
        // address.
        hint = "Appuyez sur « Réessayer » pour l'afficher de nouveau.";
    }
    std::string html = "<!DOCTYPE html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\"><title>";
    html += title;
    html += "</title><style>";
    html += style;
    html += "</style></head>\n<body><main>\n<h1>";
    html += title;
    html += "</h1>\n<p id=\"cause\">";
    // The host is the one part that comes from outside, so it is escaped before it enters the
    // sentence.
    html += failure_sentence(failure, certificate, escaped(host));
    html += "</p>\n<p>";
    html += hint;
    html += "</p>\n<button id=\"retry\" type=\"button\" autofocus>Réessayer</button>\n</main>\n";
    html += "<script>document.getElementById('retry').addEventListener('click', function () { location.reload(); });</script>\n";
    html += "</body></html>\n";
    return html;
}

std::chrono::seconds RetryBackoff::next() noexcept {
    // Five doublings reach the longest delay; counting further would only overflow.
    const auto doublings = tries_;
    // The count used for this delay was read before the increment, so the first call after reset()
    // doubles nothing.
    if (tries_ < 5) ++tries_;
    // Successive calls give 2, 4, 8 and 16 seconds, then 30: the fifth computes 2 * 16 = 32 and is
    // cut to `longest`.
    return std::min<std::chrono::seconds>(first * (1 << doublings), longest);
}

}  // namespace kaldo::shell
