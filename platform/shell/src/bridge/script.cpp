// The global script interface as page script sees it. Everything it needs is captured
// when it runs, at document start, before any page script could replace it.
#include "bridge/script.h"

#include "bridge/caller.h"
#include "bridge/message.h"

namespace kaldo::shell::bridge {
namespace {

// Keeps the page scripts as text templates whose @NAME@ marks are filled with the bridge's
// constants, so that native and page code agree on every name and limit. On an embedded page the
// key script asks for the key and dispatches it as an event; the interface stores it and settles
// `keyReady`, on which `invoke` waits before it posts a call and unwraps the envelope. Events come
// back through `__deliver`, which compares the key, then looks the handler up by id and event
// name. The guard has to run before the interface, because the interface binds whatever
// `postMessage` the channel has at that moment.
constexpr std::string_view interface_source = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers ? handlers['@HANDLER@'] : undefined;
  var post = channel ? channel.postMessage.bind(channel) : null;
  var addListener = EventTarget.prototype.addEventListener;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseType = Promise;
  var freeze = Object.freeze;
  var unreadable = 'Réponse illisible du shell.';

  // This document's key, handed over once by the key world's script; only an embedded
  // page has one to get.
  var key = null;
  var keyReady = PromiseType.resolve();
  if (location.protocol === '@SCHEME@:') {
    keyReady = new PromiseType(function (settle) {
      addListener.call(document, '@KEY_EVENT@', function (event) {
        event.stopImmediatePropagation();
        var given = event.detail;
        if (typeof given === 'string' && given !== '') key = given;
        settle();
      }, { once: true });
    });
  }

  function describe(error) {
    return String(error && typeof error.message === 'string' ? error.message : error);
  }

  // cmd and token first: the native side decides from the head of the text.
  function send(command, args) {
    var message = { cmd: command };
    if (key !== null) message.token = key;
    if (args !== undefined) message.args = args;
    try {
      return PromiseType.resolve(post(stringify(message)));
    } catch (error) {
      return PromiseType.reject(describe(error));
    }
  }

  function invoke(command, args) {
    if (post === null) return PromiseType.reject('Interface native indisponible.');
    // The arguments as they are now: the call may wait for the key.
    var sent;
    try {
      var text = args === undefined ? undefined : stringify(args);
      sent = text === undefined ? undefined : parse(text);
    } catch (error) {
      return PromiseType.reject('Arguments impossibles à transmettre : ' + describe(error));
    }
    return keyReady.then(function () { return send(command, sent); }).then(function (reply) {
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

  function deliver(given, message) {
    if (key === null || given !== key) return;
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

// Runs in the key world, which page scripts cannot reach: only there is the key handler
// registered, so that no remote document, even one still running after the next local
// commit, can ask for the key that the local page is about to get.
constexpr std::string_view key_source = R"JS((function () {
  'use strict';
  if (location.protocol !== '@SCHEME@:') return;
  var target = document;
  function hand(given) {
    target.dispatchEvent(new CustomEvent('@KEY_EVENT@', { detail: typeof given === 'string' ? given : '' }));
  }
  // Never inside this script: the interface's listener may not be in place yet.
  function handLater(given) { setTimeout(function () { hand(given); }, 0); }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers ? handlers['@KEY_HANDLER@'] : undefined;
  if (!channel) return handLater('');
  try {
    Promise.resolve(channel.postMessage('')).then(handLater, function () { handLater(''); });
  } catch (error) {
    handLater('');
  }
})();
)JS";

// Runs in every frame's own world, first: a message longer than the bridge takes is never
// posted whole, since the engine would copy all of it into the window's process before the
// native side could refuse it. What goes instead carries its length and its head, from
// which the native side gives the refusal it would have given the whole.
constexpr std::string_view guard_source = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers ? handlers['@HANDLER@'] : undefined;
  if (!channel) return;
  var type = Object.getPrototypeOf(channel);
  var original = type.postMessage;
  var apply = Reflect.apply;
  var slice = String.prototype.slice;
  function postMessage(message) {
    if (this === channel && typeof message === 'string' && message.length > @MAX_UNITS@) {
      var standIn = { '@OVERSIZED@': message.length, head: apply(slice, message, [0, @HEAD_UNITS@]) };
      return apply(original, this, [standIn]);
    }
    return apply(original, this, arguments);
  }
  Object.defineProperty(type, 'postMessage', {
    value: postMessage, writable: true, enumerable: true, configurable: true
  });
})();
)JS";

// Plain text substitution in place, for every occurrence. A placeholder that does not occur
// changes nothing and raises no error, so a mark misspelt on either side would stay in the script
// as it is. The placeholder must not be empty: an empty one matches everywhere and the loop would
// not end.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // The search resumes after the inserted value, so a value that held its own placeholder would
    // not be expanded again. Replacing @X@ by cd in "a@X@b@X@" matches at 1, gives "acdb@X@",
    // searches on from 3 and matches at 4.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

std::string interface_script() {
    std::string source(interface_source);
    // The value lands between single quotes in the script without any escaping, so the constant
    // must hold no quote, backslash or line break.
    replace_all(source, "@HANDLER@", message_handler_name);
    // This must be the name that key_script() dispatches. With two different names the listener
    // would never fire, `keyReady` would stay pending on an embedded page, and every `invoke`
    // there would wait forever.
    replace_all(source, "@KEY_EVENT@", key_event_name);
    // The template adds the colon itself, because `location.protocol` ends with one; the constant
    // has to be the bare scheme.
    replace_all(source, "@SCHEME@", local_scheme);
    return source;
}

// The replacement `postMessage` is put on the channel's prototype but changes only string messages
// sent through this one channel; other handlers and other types of message go to the original with
// their arguments untouched.
std::string guard_script() {
    std::string source(guard_source);
    replace_all(source, "@HANDLER@", message_handler_name);
    replace_all(source, "@OVERSIZED@", oversized_key);
    // The script counts UTF-16 code units while the limit is in bytes. A unit takes at least one
    // byte in UTF-8, so whatever exceeds 65,536 units also exceeds the byte limit. The reverse
    // does not hold: 40,000 "é" pass here yet make 80,000 bytes, which is left to the byte limit
    // of decode_message().
    replace_all(source, "@MAX_UNITS@", std::to_string(max_message_bytes));
    replace_all(source, "@HEAD_UNITS@", std::to_string(head_characters));
    return source;
}

// The script hands over an event in every outcome on an embedded page: when the handler is absent
// or the request fails, the detail is an empty string. The interface then keeps a null key but
// still settles `keyReady`, so waiting calls go out without a token instead of hanging.
std::string key_script() {
    std::string source(key_source);
    replace_all(source, "@KEY_HANDLER@", key_handler_name);
    replace_all(source, "@KEY_EVENT@", key_event_name);
    // Both scripts must test for the same scheme. Otherwise the interface could wait for a key
    // that nobody requests, or a key could be dispatched with no listener in place.
    replace_all(source, "@SCHEME@", local_scheme);
    return source;
}

// Builds one self-contained expression that calls `__deliver` with the key and a message object.
// The page runs the handler only if the id is in its table under the same event name, so a
// delivery that arrives after `unlisten` does nothing.
std::string delivery_script(std::string_view delivery_key, std::uint64_t handler, std::string_view event,
                            const nlohmann::json& payload) {
    nlohmann::json message = nlohmann::json::object();
    message["event"] = std::string(event);
    message["id"] = handler;
    // The payload is nested whole, so null or a bare number arrives unchanged as `payload`.
    // Invalid UTF-8 in it does not make the dump below throw: the replace mode writes U+FFFD
    // instead.
    message["payload"] = payload;
    // The checks make the script do nothing, rather than throw, in a document without the
    // interface. The enclosing function keeps `d` out of the page's globals.
    std::string source = "(function () { var d = window.kaldoDesktop; if (d && typeof d.__deliver === 'function') d.__deliver('";
    source += delivery_key;
    source += "', ";
    // ASCII-only JSON is also a valid script expression, whatever the payload holds.
    source += message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // For key K, handler 3, event "tick" and payload 5, the call reads d.__deliver('K',
    // {"event":"tick","id":3,"payload":5}).
    source += "); })();";
    return source;
}

}  // namespace kaldo::shell::bridge
