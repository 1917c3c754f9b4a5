// A fake native side for the bridge script's tests. It loads the script from its file into a fresh
// context of its own (a window object, a console and timers under mock time), records every URL the
// script sends, checks each one against the native side's command table, and evaluates the same
// statements the native side evaluates.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');
const assert = require('node:assert/strict');

const SCRIPT = path.join(__dirname, '..', 'vlm-mraid-bridge.js');

// Timers under mock time. Every task runs as one turn of the page's event loop; `onTurnEnd` runs
// after each of them.
class MockClock {
    constructor() {
        this.now = 0;
        this.tasks = [];
        this.sequence = 0;
        this.onTurnEnd = () => {};
    }
    setTimeout(fn, delay) {
        const task = {fn, due: this.now + Math.max(0, Number(delay) || 0), id: ++this.sequence};
        this.tasks.push(task);
        return task.id;
    }
    clearTimeout(id) { this.tasks = this.tasks.filter((task) => task.id !== id); }
    // Runs the earliest task that is due now, if there is one.
    step() {
        const due = this.tasks.filter((task) => task.due <= this.now).sort((a, b) => a.id - b.id);
        if (!due.length) return false;
        this.tasks.splice(this.tasks.indexOf(due[0]), 1);
        due[0].fn();
        this.onTurnEnd();
        return true;
    }
    // Runs every task due within `ms` from now, in time order (then in the order they were set).
    advance(ms) {
        const end = this.now + ms;
        for (let guard = 0; guard < 100000; guard++) {
            const due = this.tasks.filter((task) => task.due <= end);
            if (!due.length) break;
            due.sort((a, b) => a.due - b.due || a.id - b.id);
            const task = due[0];
            this.tasks.splice(this.tasks.indexOf(task), 1);
            this.now = task.due;
            task.fn();
            this.onTurnEnd();
        }
        this.now = end;
    }
}

// The native side's argument checks, per command: what each URL must carry to be accepted.
const BOOLEAN = (v) => v === 'true' || v === 'false';
const INTEGER = (v) => typeof v === 'string' && v.length > 0 && /^[0-9-]+$/.test(v);
const TEXT = (v) => typeof v === 'string' && v.length > 0;
const CLOSE_POSITIONS =
    ['top-right', 'top-left', 'center', 'bottom-left', 'bottom-right', 'top-center', 'bottom-center', 'none'];
const NATIVE_CHECKS = {
    playVideo: {url: TEXT},
    open: {url: TEXT},
    close: {},
    expand: {},
    setExpandProperties: {
        width: INTEGER,
        height: INTEGER,
        useCustomClose: BOOLEAN,
        isModal: BOOLEAN,
        // Optional; a decimal number when present (the native side drops the whole command otherwise).
        vlmBackgroundOpacity: (v) => v === undefined || /^[0-9]*\.?[0-9]+$/.test(v),
    },
    useCustomClose: {customClose: BOOLEAN},
    setResizeProperties: {
        width: INTEGER,
        height: INTEGER,
        offsetX: INTEGER,
        offsetY: INTEGER,
        customClosePosition: (v) => CLOSE_POSITIONS.includes(v),
        allowOffscreen: BOOLEAN,
    },
    resize: {},
    setOrientationProperties: {
        allowOrientationChange: BOOLEAN,
        forceOrientation: (v) => ['portrait', 'landscape', 'none'].includes(v),
    },
    setGPSUpdateState: {enabled: BOOLEAN},
    setHeadingUpdateState: {enabled: BOOLEAN},
    setTiltUpdateState: {enabled: BOOLEAN},
    setShakeUpdateState: {enabled: BOOLEAN},
    createCalendarEvent: {parameter: TEXT},
    callPixel: {url: TEXT},
    sendMessage: {message: TEXT},
    requestScreenCapture: {},
};

// Splits a command URL the way the native side does: the command is the host, the query is split
// on "&" and "=", a piece with other than one "=" is skipped, values are percent-decoded.
function parseCommand(url) {
    const match = /^vlm:\/\/([^/?]*)[^?]*(?:\?(.*))?$/.exec(url);
    assert.ok(match, 'not a command URL: ' + url);
    const args = {};
    if (match[2]) {
        for (const piece of match[2].split('&')) {
            const parts = piece.split('=');
            if (parts.length !== 2) continue;
            args[parts[0]] = decodeURIComponent(parts[1]);
        }
    }
    return {command: match[1], args};
}

function checkAccepted(url) {
    const {command, args} = parseCommand(url);
    const checks = NATIVE_CHECKS[command];
    assert.ok(checks, 'the native side does not know the command of ' + url);
    for (const [name, test] of Object.entries(checks)) {
        assert.ok(test(args[name]), 'the native side refuses ' + url + ' (argument ' + name + ')');
    }
    if (command === 'createCalendarEvent') JSON.parse(args.parameter);
}

class FakeNative {
    // options.transport: 'direct' (every call of the transport is a navigation the native side sees),
    // 'location' (like assigning window.location: only the last URL of a turn navigates) or 'frames'
    // (the script's own hidden frames, in a fake document).
    constructor(options = {}) {
        this.clock = new MockClock();
        this.urls = [];  // every navigation the native side saw, in order
        this.tokens = [];  // the command token each one carried (null: none)
        this.logs = [];
        this.reported = [];  // what the script handed to the page's reportError
        this.assigned = null;
        const clock = this.clock;
        const context = {
            console: {log: (...parts) => this.logs.push(parts.join(' '))},
            setTimeout: (fn, delay) => clock.setTimeout(fn, delay),
            clearTimeout: (id) => clock.clearTimeout(id),
            reportError: (e) => this.reported.push(e),
        };
        context.window = context;
        if (options.transport === 'frames') {
            this.document = new FakeDocument((url) => this.navigate(url), options.baseURI);
            context.document = this.document;
            context.URL = URL;
        }
        this.context = vm.createContext(context);
        vm.runInContext(fs.readFileSync(SCRIPT, 'utf8'), this.context, {filename: SCRIPT});
        this.mraid = this.context.mraid;
        if (options.transport === 'location') {
            this.mraid._setTransport((url) => {
                this.assigned = url;
            });
            clock.onTurnEnd = () => this.endTurn();
        } else if (options.transport !== 'frames') {
            this.mraid._setTransport((url) => this.navigate(url));
        }
    }

    // As the engine does, the sender's token is taken off before the URL reaches the native side.
    navigate(url) {
        const marker = url.lastIndexOf('#vlmtoken=');
        this.tokens.push(marker < 0 ? null : url.slice(marker + '#vlmtoken='.length));
        if (marker >= 0) url = url.slice(0, marker);
        checkAccepted(url);
        this.urls.push(url);
    }

    // The end of a turn of the page (the test's own code counts as one): with the location transport
    // the last URL assigned navigates.
    endTurn() {
        if (this.assigned !== null) {
            this.navigate(this.assigned);
            this.assigned = null;
        }
    }

    // Lets the page's event loop run until nothing is due any more.
    settle(ms = 0) {
        this.endTurn();
        this.clock.advance(ms);
    }

    // The commands seen since the last call, parsed.
    takeCommands() {
        const commands = this.urls.map(parseCommand);
        this.urls = [];
        return commands;
    }

    // Evaluates a statement in the page, as the native side does.
    eval(statement) { return vm.runInContext(statement, this.context); }

    // What the native side sends when an MRAID page has finished loading, in its order.
    initialize(o = {}) {
        const frame = o.frame || [0, 0, 320, 50];
        const max = o.maxSize || [320, 480];
        const screen = o.screenSize || max;
        this.eval(`mraid.fireSizeChangeEvent(${frame[2]}, ${frame[3]})`);
        this.eval(`mraid.firePositionChangeEvent(${frame[0]}, ${frame[1]})`);
        this.eval(`mraid.fireMaxSizeChangeEvent(${max[0]}, ${max[1]})`);
        this.eval(`mraid.fireScreenSizeChangeEvent(${screen[0]}, ${screen[1]})`);
        this.eval(`mraid.fireDefaultPositionChangeEvent(${frame.join(', ')})`);
        this.eval('mraid.fireScaleEvent(2)');
        this.eval('mraid.fireOrientationChangeEvent(0)');
        this.eval(`mraid.firePlacementTypeEvent('${o.placement || 'inline'}')`);
        this.eval('mraid.fireUpdateShakePropertiesEvent(0.7, 0.5)');
        this.eval('mraid.fireStateChangeEvent(\'default\')');
        this.eval('mraid.fireReadyEvent()');
    }

    // Records the error events the creative receives.
    recordErrors() {
        const errors = [];
        this.mraid.addEventListener('error', (message, action) => errors.push({message, action}));
        return errors;
    }
}

// Just enough of a document for the hidden-frame transport: a frame navigates when it is put into
// the document with a src.
class FakeDocument {
    constructor(navigate, baseURI = 'http://creative.example/ad/index.html') {
        this.navigate = navigate;
        this.baseURI = baseURI;
        this.documentElement = new FakeElement('html', this);
        this.body = new FakeElement('body', this);
        this.documentElement.appendChild(this.body);
    }
    createElement(tag) { return new FakeElement(tag, this); }
}

class FakeElement {
    constructor(tag, document) {
        this.tagName = tag.toUpperCase();
        this.ownerDocument = document;
        this.attributes = {};
        this.childNodes = [];
        this.parentNode = null;
    }
    setAttribute(name, value) { this.attributes[name] = String(value); }
    appendChild(child) {
        child.parentNode = this;
        this.childNodes.push(child);
        if (child.tagName === 'IFRAME' && child.attributes.src)
            this.ownerDocument.navigate(child.attributes.src);
        return child;
    }
    removeChild(child) {
        this.childNodes.splice(this.childNodes.indexOf(child), 1);
        child.parentNode = null;
        return child;
    }
}

module.exports = {
    FakeNative,
    parseCommand
};
