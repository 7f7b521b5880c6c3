"""The content-security policy in the real webview: the web client's module scripts load
(the entry and its lazily imported chunks), while scripts the policy does not name are
blocked and reported as violations.

Usage: policy_test.py --program build/<preset>/tests/e2e/bridge/veltar-probe
(under dbus-run-session; the harness starts its own Xvfb)
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
import harness as h  # noqa: E402

MODULES = """(() => {
  const scripts = [...document.querySelectorAll('script')];
  return {scripts: scripts.map((s) => ({type: s.type, src: s.src, inline: !s.src})),
          href: location.href, mounted: document.querySelectorAll('#app *').length,
          signIn: !!document.querySelector('#login-user')};
})()"""

# What a page might try to run without the policy's consent: (what, script that tries it and
# sets window.__ran, the directive its violation names).
ATTEMPTS = [
    ("an inline script element", "const s = document.createElement('script'); "
                                 "s.textContent = 'window.__ran = true'; document.head.appendChild(s);", "script-src"),
    ("an inline event handler", "const d = document.createElement('div'); "
                                "d.setAttribute('onclick', 'window.__ran = true'); document.body.appendChild(d); "
                                "d.click(); d.remove();", "script-src"),
    ("a script from another origin", "const s = document.createElement('script'); "
                                     "s.src = '{origin}/other.js'; document.head.appendChild(s);", "script-src"),
    ("a javascript: address", "const a = document.createElement('a'); a.href = 'javascript:window.__ran = true'; "
                              "document.body.appendChild(a); a.click(); a.remove();", "script-src"),
]

TRY = """new Promise((resolve) => {
  window.__ran = false;
  const violations = [];
  const seen = (e) => violations.push(e.effectiveDirective || e.violatedDirective);
  document.addEventListener('securitypolicyviolation', seen);
  try { %s } catch (e) { violations.push('threw ' + e); }
  setTimeout(() => { document.removeEventListener('securitypolicyviolation', seen);
                     resolve({ran: window.__ran, violations}); }, 1500);
})"""


def test(args, sandbox, check):
    probe = h.Probe(sandbox, args.program).connect()
    if not check(h.page_ready(probe), "the web client boots in the probe's window"):
        return
    page = probe.value(MODULES)
    scripts = (page or {}).get("scripts", [])
    check(len(scripts) == 1 and scripts[0]["type"] == "module" and not scripts[0]["inline"]
          and scripts[0]["src"].startswith("vessel://localhost/assets/"),
          "the page has one module script, from the app's own assets", page)
    check(page and page["mounted"] > 0, "the module ran: the web client mounted its first screen", page)
    # The router imports each screen lazily: the sign-in form is a module of its own.
    check(page and page["signIn"] and page["href"].endswith("#/login"),
          "modules it imports load too: the sign-in screen is there", page)

    site = sandbox.own(h.LoopbackSite(sandbox, {"other.js": "window.__ran = true;\n"}))
    for what, attempt, directive in ATTEMPTS:
        result = probe.value(TRY % attempt.replace("{origin}", site.origin), 20) or {}
        check(result.get("ran") is False, f"{what} is blocked", result)
        check(any(v and v.startswith(directive) for v in result.get("violations", [])),
              f"{what} is reported as a {directive} violation", result)
    eval_result = probe.report("(() => { try { return eval('1 + 1'); } catch (e) { return e.name; } })()")
    check(eval_result.get("value") == "EvalError", "evaluating a string is refused", eval_result)
    probe.exit(0)


if __name__ == "__main__":
    sys.exit(h.main(test, "policy"))
