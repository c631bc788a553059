// The global script interface as page script sees it. Everything it needs is captured
// when it runs, at document start, before any page script could replace it.
#include "bridge/script.h"

namespace kaldo::shell::bridge {
namespace {

constexpr std::string_view handover_property = "__kaldoDesktopPage";

constexpr std::string_view interface_source = R"JS((function () {
  'use strict';
  var handover = Object.getOwnPropertyDescriptor(window, '@HANDOVER@');
  if (handover !== undefined) delete window['@HANDOVER@'];
  var secrets = handover !== undefined ? handover.value : null;
  var token = secrets && typeof secrets.token === 'string' ? secrets.token : null;
  var deliveryKey = secrets && typeof secrets.key === 'string' ? secrets.key : null;

  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers ? handlers['@HANDLER@'] : undefined;
  var post = channel ? channel.postMessage.bind(channel) : null;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseType = Promise;
  var freeze = Object.freeze;
  var unreadable = 'Réponse illisible du shell.';

  function describe(error) {
    return String(error && typeof error.message === 'string' ? error.message : error);
  }

  function invoke(command, args) {
    if (post === null) return PromiseType.reject('Interface native indisponible.');
    var message = { cmd: command };
    if (args !== undefined) message.args = args;
    if (token !== null) message.token = token;
    var text;
    try {
      text = stringify(message);
    } catch (error) {
      return PromiseType.reject('Arguments impossibles à transmettre : ' + describe(error));
    }
    var sent;
    try {
      sent = post(text);
    } catch (error) {
      return PromiseType.reject(describe(error));
    }
    return PromiseType.resolve(sent).then(function (reply) {
      var envelope;
      try {
        envelope = parse(reply);
      } catch (error) {
        throw unreadable;
      }
      if (envelope !== null && typeof envelope === 'object') {
        if (envelope.ok === true) return envelope.value;
        if (envelope.ok === false && typeof envelope.error === 'string') throw envelope.error;
      }
      throw unreadable;
    }, function (error) {
      throw describe(error);
    });
  }

  var listeners = new Map();
  var nextHandler = 1;

  function listen(scope, event, handler) {
    if (typeof handler !== 'function') {
      return PromiseType.reject('Le gestionnaire d’événement doit être une fonction.');
    }
    var id = nextHandler++;
    listeners.set(id, { event: event, handler: handler });
    var add = scope === 'app' ? 'app:register_listener' : 'event:listen';
    var remove = scope === 'app' ? 'app:remove_listener' : 'event:unlisten';
    return invoke(add, { event: event, handler: id }).then(function () {
      return function unlisten() {
        if (!listeners.delete(id)) return PromiseType.resolve(null);
        return invoke(remove, { event: event, handler: id });
      };
    }, function (error) {
      listeners.delete(id);
      throw error;
    });
  }

  function deliver(key, message) {
    if (deliveryKey === null || key !== deliveryKey) return;
    if (message === null || typeof message !== 'object') return;
    var entry = listeners.get(message.id);
    if (entry === undefined || entry.event !== message.event) return;
    try {
      entry.handler({ event: message.event, id: message.id, payload: message.payload });
    } catch (error) {
      setTimeout(function () { throw error; }, 0);
    }
  }

  function withLabel(label, args) {
    var out = args || {};
    if (label !== undefined) out.label = label;
    return out;
  }

  var api = {
    invoke: invoke,
    event: freeze({
      listen: function (event, handler) { return listen('event', event, handler); },
      emit: function (event, payload) {
        return invoke('event:emit', { event: event, payload: payload === undefined ? null : payload });
      },
      emitTo: function (target, event, payload) {
        return invoke('event:emit_to',
                      { target: target, event: event, payload: payload === undefined ? null : payload });
      }
    }),
    app: freeze({
      getName: function () { return invoke('app:name'); },
      getVersion: function () { return invoke('app:version'); },
      getIdentifier: function () { return invoke('app:identifier'); },
      getBundleType: function () { return invoke('app:bundle_type'); },
      getShellVersion: function () { return invoke('app:shell_version'); },
      listen: function (event, handler) { return listen('app', event, handler); }
    }),
    window: freeze({
      list: function () { return invoke('window:list'); },
      title: function (label) { return invoke('window:title', withLabel(label)); },
      setTitle: function (title, label) { return invoke('window:set_title', withLabel(label, { title: title })); },
      innerSize: function (label) { return invoke('window:inner_size', withLabel(label)); },
      scaleFactor: function (label) { return invoke('window:scale_factor', withLabel(label)); },
      toggleMaximize: function (label) { return invoke('window:toggle_maximize', withLabel(label)); },
      create: function (options) { return invoke('window:create', options); }
    }),
    webview: freeze({
      list: function () { return invoke('webview:list'); },
      toggleDevtools: function (label) { return invoke('webview:toggle_devtools', withLabel(label)); }
    })
  };
  Object.defineProperty(api, '__deliver', { value: deliver });
  freeze(api);
  Object.defineProperty(window, 'kaldoDesktop', {
    value: api, writable: false, configurable: false, enumerable: false
  });
})();
)JS";

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

std::string interface_script() {
    std::string source(interface_source);
    replace_all(source, "@HANDOVER@", handover_property);
    replace_all(source, "@HANDLER@", message_handler_name);
    return source;
}

std::string page_secret_script(std::string_view token, std::string_view delivery_key) {
    std::string source = "Object.defineProperty(window, '";
    source += handover_property;
    source += "', { value: Object.freeze({ token: '";
    source += token;
    source += "', key: '";
    source += delivery_key;
    source += "' }), configurable: true, enumerable: false, writable: false });";
    return source;
}

std::string delivery_script(std::string_view delivery_key, std::uint64_t handler, std::string_view event,
                            const nlohmann::json& payload) {
    nlohmann::json message = nlohmann::json::object();
    message["event"] = std::string(event);
    message["id"] = handler;
    message["payload"] = payload;
    std::string source = "(function () { var d = window.kaldoDesktop; if (d && typeof d.__deliver === 'function') d.__deliver('";
    source += delivery_key;
    source += "', ";
    // ASCII-only JSON is also a valid script expression, whatever the payload holds.
    source += message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    source += "); })();";
    return source;
}

}  // namespace kaldo::shell::bridge
