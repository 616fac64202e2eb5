/*
 * Supplies the page's bridge script and splices a tag that loads it into served HTML. The script
 * is kept as one raw string. Its invoke sends a JSON POST to /invoke/<command> and expects an
 * answer object holding either ok or err. Its listen shares one /events stream, parsed by hand as
 * server-sent events and reopened half a second after it ends while any handler remains.
 * inject_bridge finds where to insert with after_open_tag, which walks every '<' and uses
 * iequal_at for bounded, case-blind name matching.
 */
#include <cctype>

#include "core/text.h"
#include "host/host_shell.h"

namespace sonterra::host {

namespace {

// The page's two globals over the host's HTTP routes. It runs before the page's own script:
// invoke(command, args) is a promise of the result that rejects with the error text, and
// listen(event, handler) calls handler(payload) for each event of that name and resolves,
// once the event stream is open, to a function that stops listening. One stream serves every
// listener; it is read with fetch so that the same script also runs outside a browser.
constexpr std::string_view kBridge = R"js((() => {
  'use strict';
  const base = () => (globalThis.location ? globalThis.location.href : undefined);
  const url = (path) => new URL(path, base()).href;
  const text = (e) => (e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e));

  async function invoke(command, args) {
    let response;
    try {
      response = await fetch(url('/invoke/' + encodeURIComponent(String(command))), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args === undefined ? {} : args),
      });
    } catch (e) {
      throw text(e);
    }
    let answer;
    try {
      answer = await response.json();
    } catch (e) {
      throw 'the host answered ' + response.status + ' without JSON';
    }
    if (answer !== null && typeof answer === 'object') {
      if (Object.prototype.hasOwnProperty.call(answer, 'ok')) return answer.ok;
      if (Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
    }
    throw 'the host answered ' + response.status;
  }

  const handlers = new Map();  // event name -> Set of handlers
  let opening = null;          // promise of the open stream, null when none is open

  function listeners() {
    let n = 0;
    for (const set of handlers.values()) n += set.size;
    return n;
  }

  function deliver(name, lines) {
    const set = handlers.get(name);
    if (!set || lines.length === 0) return;
    let payload;
    try {
      payload = JSON.parse(lines.join('\n'));
    } catch (e) {
      console.error('event ' + name + ' with a payload that is not JSON');
      return;
    }
    for (const handler of [...set]) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  async function read(body) {
    const reader = body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    let name = '';
    let lines = [];
    try {
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        let nl;
        while ((nl = buffer.indexOf('\n')) >= 0) {
          let line = buffer.slice(0, nl);
          buffer = buffer.slice(nl + 1);
          if (line.endsWith('\r')) line = line.slice(0, -1);
          if (line === '') {
            deliver(name || 'message', lines);
            name = '';
            lines = [];
            continue;
          }
          if (line.startsWith(':')) continue;
          const colon = line.indexOf(':');
          const field = colon < 0 ? line : line.slice(0, colon);
          let value = colon < 0 ? '' : line.slice(colon + 1);
          if (value.startsWith(' ')) value = value.slice(1);
          if (field === 'event') name = value;
          if (field === 'data') lines.push(value);
        }
      }
    } catch (e) {
      // The stream broke; reconnect below.
    }
    opening = null;
    if (listeners() > 0) setTimeout(() => open().catch(() => {}), 500);
  }

  function open() {
    if (opening) return opening;
    opening = (async () => {
      const response = await fetch(url('/events'), { headers: { Accept: 'text/event-stream' } });
      if (!response.ok || !response.body) throw 'the host answered ' + response.status + ' to /events';
      read(response.body);
    })();
    opening.catch(() => {
      opening = null;
    });
    return opening;
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen needs a handler function';
    const name = String(event);
    let set = handlers.get(name);
    if (!set) handlers.set(name, (set = new Set()));
    const entry = (payload) => handler(payload);
    set.add(entry);
    try {
      await open();
    } catch (e) {
      set.delete(entry);
      throw text(e);
    }
    return () => {
      set.delete(entry);
    };
  }

  // The same two functions the desktop window's bridge gives the page.
  globalThis.sonterra = Object.freeze({ invoke, listen });
})();
)js";

// The length check comes first so substr never starts past the end. A word that would run off the
// end of s gives false instead of a shorter, mismatching slice.
bool iequal_at(std::string_view s, std::size_t at, std::string_view word) {
    return at + word.size() <= s.size() &&
           core::equals_ignoring_ascii_case(s.substr(at, word.size()), word);
}

// Just past the '>' of the first <tag ...> (or <tag>), or npos.
std::size_t after_open_tag(std::string_view html, std::string_view tag) {
    // Every '<' is tried in turn, and the first that opens the tag wins. Later occurrences are
    // never looked at.
    for (std::size_t at = html.find('<'); at != std::string_view::npos;
         at = html.find('<', at + 1)) {
        // The name must sit right after '<'. So a closing "</head>" never matches, because its '/'
        // is at at+1.
        if (!iequal_at(html, at + 1, tag)) continue;
        const std::size_t next = at + 1 + tag.size();
        // A name that ends exactly at the end of the text is not a complete tag, so the search
        // stops with npos.
        if (next >= html.size()) return std::string_view::npos;
        const char c = html[next];
        // The name must be followed by '>', '/' or whitespace. For tag "head", "<header>" has 'e'
        // there and is skipped.
        if (c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f') {
            continue;  // <header>, <html5>, ...
        }
        // The result is one past the first '>' after the name. For "<head lang=en>" that is just
        // after the '>'. A tag that never closes gives npos.
        const std::size_t close = html.find('>', next);
        return close == std::string_view::npos ? close : close + 1;
    }
    return std::string_view::npos;
}

}  // namespace

// The view points into a string literal with static storage, so it stays valid for the whole
// program.
std::string_view bridge_script() { return kBridge; }

// Without <head>, the tag goes right after <html ...>. Without either, it goes at the very start.
// For "<html><body></body></html>" it lands at offset 6.
std::string inject_bridge(std::string_view html) {
    std::size_t at = after_open_tag(html, "head");
    if (at == std::string_view::npos) at = after_open_tag(html, "html");
    if (at == std::string_view::npos) at = 0;
    std::string out;
    // The fixed text around the path is 24 characters: 13 for the opening `<script src="` and 11
    // for the closing `"></script>`. The 32 spare leave room, so the appends need no reallocation.
    out.reserve(html.size() + kBridgePath.size() + 32);
    // The page loads the script from kBridgePath rather than inline, so it runs before any script
    // later in the document.
    out.append(html.substr(0, at)).append("<script src=\"").append(kBridgePath);
    out.append("\"></script>").append(html.substr(at));
    return out;
}

}  // namespace sonterra::host
