// A WebSocket stand-in: records what the page sends; the test opens, pushes
// and drops. Every socket made is kept in FakeSocket.made.
export class FakeSocket {
  static made = []
  constructor(url) {
    this.url = url
    this.readyState = 0
    this.sent = []
    FakeSocket.made.push(this)
  }
  send(text) {
    this.sent.push(JSON.parse(text))
  }
  close() {
    this.readyState = 3
    this.onclose?.()
  }
  // test side
  accept() {
    this.readyState = 1
    this.onopen?.()
  }
  push(frame) {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) })
  }
  drop() {
    this.readyState = 3
    this.onclose?.()
  }
}
