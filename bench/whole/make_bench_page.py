"""Copies the web client's desktop build and adds to its index.html one inline script that
reports the first drawn screen to the benchmark's loopback server: once the client has
mounted its first element under #app, the next animation frame runs, and the task after it
(by then that frame has been drawn) sends one request to http://127.0.0.1:PORT/__bench/ready.
Served over http from that server or embedded in veltar-bench, the page is otherwise the
shipped one. The script is inline on purpose: the asset store lists its hash for the policy.

Usage: make_bench_page.py SOURCE_DIR OUTPUT_DIR PORT
"""
import os
import shutil
import sys

READY_SCRIPT = """<script>
(function () {
  var sent = false;
  function send() {
    if (sent) return;
    sent = true;
    fetch('http://127.0.0.1:%(port)d/__bench/ready', { method: 'POST', mode: 'no-cors', cache: 'no-store', body: '' })
      .catch(function () { new Image().src = 'http://127.0.0.1:%(port)d/__bench/ready?image'; });
  }
  function mounted() {
    if (!document.querySelector('#app > *')) return false;
    observer.disconnect();
    requestAnimationFrame(function () { setTimeout(send, 0); });
    return true;
  }
  var observer = new MutationObserver(mounted);
  observer.observe(document, { childList: true, subtree: true });
})();
</script>
"""


def main():
    source, output, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    index = os.path.join(source, "index.html")
    with open(index, encoding="utf-8") as f:
        page = f.read()
    if "</head>" not in page:
        sys.exit(f"make_bench_page: no </head> in {index}")
    page = page.replace("</head>", READY_SCRIPT % {"port": port} + "</head>", 1)
    if os.path.isdir(output):
        shutil.rmtree(output)
    shutil.copytree(source, output)
    with open(os.path.join(output, "index.html"), "w", encoding="utf-8") as f:
        f.write(page)


if __name__ == "__main__":
    main()
