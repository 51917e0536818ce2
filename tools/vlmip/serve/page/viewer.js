// The page's WebSocket to the server: settings out, frames and picks in. A frame arrives as one
// binary message: a 4-byte big-endian header length, a JSON header, then a JPEG (while dragging)
// or the lossless PNG.

export class ViewConnection {
  constructor(handlers) {
    this.handlers = handlers;
    this.seq = 0;
    this.socket = null;
    this.decoder = new TextDecoder();
  }

  open() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    this.socket = new WebSocket(`${scheme}//${location.host}/api/view`);
    this.socket.binaryType = 'arraybuffer';
    this.socket.addEventListener('open', () => this.handlers.open());
    this.socket.addEventListener('close', (event) => this.handlers.close(event));
    this.socket.addEventListener('message', (event) => this.receive(event.data));
  }

  get isOpen() {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  // Sends "kind seq=N&..." and returns N, which the answer carries back.
  send(kind, parameters) {
    const seq = ++this.seq;
    if (!this.isOpen) return seq;
    const query = new URLSearchParams({ seq: String(seq), ...parameters });
    this.socket.send(`${kind} ${query.toString()}`);
    return seq;
  }

  async receive(data) {
    if (typeof data === 'string') {
      const message = JSON.parse(data);
      if (message.type === 'pick') this.handlers.pick(message);
      else if (message.type === 'error') this.handlers.error(message);
      return;
    }
    const bytes = new Uint8Array(data);
    const length = (bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3];
    const header = JSON.parse(this.decoder.decode(bytes.subarray(4, 4 + length)));
    const type = header.format === 'png' ? 'image/png' : 'image/jpeg';
    const image = new Blob([bytes.subarray(4 + length)], { type });
    // Decoded as they are: no colour conversion, so that a PNG's grey levels reach the canvas exactly.
    const bitmap = await createImageBitmap(image, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    this.handlers.frame(header, bitmap);
  }
}
