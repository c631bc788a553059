// Stand-in for the shell's global interface, injected at document start.
// The harness wraps this function expression and calls it with the case's set-up:
//   { bridge: 'present' | 'missing' | 'no-invoke',
//     commands: { <command>: { kind, value } } }
// kind: resolve, resolve-undefined, reject, reject-error (an Error with value as
// its message), reject-undefined, throw (synchronously), hold (settled later by
// the test through settle()). A command without an entry is rejected, so a page
// that calls something unexpected shows up in the recorded calls.
//
// Everything the test reads back lives on the non-enumerable window.__kaldoPageMock.
(function (setup) {
  'use strict';

  var record = {
    calls: [],
    held: [],
    touched: [],
    errors: [],
    rejections: [],
    globalsAtStart: []
  };

  window.addEventListener('error', function (event) {
    record.errors.push(String(event.message));
  });
  window.addEventListener('unhandledrejection', function (event) {
    record.rejections.push(String(event.reason));
  });

  function copyArgs(args) {
    if (args === undefined) {
      return '<undefined>';
    }
    return {
      kind: Object.prototype.toString.call(args),
      value: JSON.parse(JSON.stringify(args))
    };
  }

  function answer(command, plan) {
    switch (plan.kind) {
      case 'resolve':
        return Promise.resolve(plan.value);
      case 'resolve-undefined':
        return Promise.resolve(undefined);
      case 'reject':
        return Promise.reject(plan.value);
      case 'reject-error':
        return Promise.reject(new Error(plan.value));
      case 'reject-undefined':
        return Promise.reject(undefined);
      case 'throw':
        throw new Error(plan.value);
      case 'hold':
        return new Promise(function (resolve, reject) {
          record.held.push({ command: command, resolve: resolve, reject: reject, settled: false });
        });
      default:
        return Promise.reject('mock: unknown kind ' + plan.kind);
    }
  }

  function makeBridge() {
    var target = {
      invoke: function (command, args) {
        record.calls.push({ command: command, argc: arguments.length, args: copyArgs(args) });
        var plan = (setup.commands || {})[command];
        if (!plan) {
          return Promise.reject('mock: unexpected command ' + command);
        }
        return answer(command, plan);
      }
    };
    // Records every property the page reads, so that reaching for anything but
    // invoke (events, other modules) is visible to the test.
    return new Proxy(target, {
      get: function (object, key) {
        record.touched.push(String(key));
        return object[key];
      }
    });
  }

  record.install = function () {
    window.kaldoDesktop = makeBridge();
  };
  record.remove = function () {
    delete window.kaldoDesktop;
  };
  // Settles the oldest pending answer of command; false when there is none.
  record.settle = function (command, ok, value) {
    for (var i = 0; i < record.held.length; i += 1) {
      var pending = record.held[i];
      if (pending.command === command && !pending.settled) {
        pending.settled = true;
        (ok ? pending.resolve : pending.reject)(value);
        return true;
      }
    }
    return false;
  };
  record.pending = function (command) {
    return record.held.filter(function (p) { return p.command === command && !p.settled; }).length;
  };

  Object.defineProperty(window, '__kaldoPageMock', { value: record });

  if (setup.bridge === 'present') {
    record.install();
  } else if (setup.bridge === 'no-invoke') {
    window.kaldoDesktop = {};
  }

  record.globalsAtStart = Object.getOwnPropertyNames(window);
})
