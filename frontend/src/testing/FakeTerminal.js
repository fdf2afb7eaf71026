// Stand-ins for the xterm emulator and its fit add-on: they record what the client
// writes and let a test type input or set the fitted size.
export class FakeTerminal {
  static instances = []
  constructor(settings) {
    this.settings = settings
    this.options = { ...settings }
    this.lines = [] // every writeln, in order
    this.raw = [] // every write, in order
    this.cleared = 0
    this.focused = 0
    this.disposed = false
    this.rows = 24
    this.cols = 80
    this.dataHandler = null
    this.element = null
    FakeTerminal.instances.push(this)
  }
  loadAddon(addon) {
    addon.terminal = this
  }
  open(el) {
    this.element = el
  }
  writeln(text) {
    this.lines.push(text)
  }
  write(data) {
    this.raw.push(data)
  }
  clear() {
    this.cleared += 1
  }
  focus() {
    this.focused += 1
  }
  onData(handler) {
    this.dataHandler = handler
  }
  type(data) {
    this.dataHandler && this.dataHandler(data)
  }
  dispose() {
    this.disposed = true
  }
  // the text as a user would read it, one entry per line
  text() {
    return this.lines.join('\n').replace(/\r/g, '').split('\n')
  }
}

export class FakeFitAddon {
  constructor() {
    this.terminal = null
    this.fits = 0
    this.next = null
  }
  fit() {
    this.fits += 1
    if (this.next) Object.assign(this.terminal, this.next)
  }
}
