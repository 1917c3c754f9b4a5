// The command queue: every command reaches the native side, once, in order, one per navigation.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {FakeNative, parseCommand} = require('./fake-native');

// A creative that issues several commands in one turn.
function burst(mraid) {
    mraid.useCustomClose(true);
    mraid.setOrientationProperties({forceOrientation: 'landscape'});
    mraid.open('http://example.com/a');
    mraid.callPixel('http://example.com/p');
    mraid.expand();
}
const BURST = ['useCustomClose', 'setOrientationProperties', 'open', 'callPixel', 'expand'];

test('several commands in one turn all arrive in order, however the transport navigates', () => {
    for (const transport of ['direct', 'location', 'frames']) {
        const native = new FakeNative({transport});
        native.initialize();
        burst(native.mraid);
        native.settle();
        assert.deepEqual(native.takeCommands().map((c) => c.command), BURST, transport);
        assert.equal(native.mraid._pendingCommands().length, 0, transport);
    }
});

test('the first command of a quiet period leaves at once, each further one on a turn of its own', () => {
    const native = new FakeNative();
    native.initialize();
    burst(native.mraid);
    assert.equal(native.urls.length, 1);
    for (let sent = 2; sent <= BURST.length; sent++) {
        assert.ok(native.clock.step());  // one turn of the page: one more URL
        assert.equal(native.urls.length, sent);
    }
    // Once the queue has drained and a turn has passed, the next command goes out at once again.
    native.settle();
    native.urls = [];
    native.mraid.close();
    assert.equal(native.urls.length, 1);
});

test('commands issued while the queue drains join its end', () => {
    const native = new FakeNative({transport: 'location'});
    native.initialize();
    native.mraid.open('http://example.com/1');
    native.mraid.open('http://example.com/2');
    native.endTurn();
    native.clock.setTimeout(() => native.mraid.open('http://example.com/3'), 0);
    native.settle();
    assert.deepEqual(
        native.takeCommands().map((c) => c.args.url),
        ['http://example.com/1', 'http://example.com/2', 'http://example.com/3']);
});

test('a failing transport keeps its command and tries again later without reordering', () => {
    const native = new FakeNative();
    native.initialize();
    let failures = 3;
    native.mraid._setTransport((url) => {
        if (failures > 0) {
            failures--;
            throw new Error('no document yet');
        }
        native.navigate(url);
    });
    native.mraid.open('http://example.com/1');
    native.mraid.open('http://example.com/2');
    native.clock.advance(5);
    assert.equal(native.urls.length, 0);
    native.clock.advance(2000);
    assert.deepEqual(
        native.takeCommands().map((c) => c.args.url), ['http://example.com/1', 'http://example.com/2']);
    assert.ok(native.logs.some((line) => line.includes('trying again')));
});

test('the hidden frames leave the document on a later turn', () => {
    const native = new FakeNative({transport: 'frames'});
    native.initialize();
    native.mraid.close();
    const frames = native.document.body.childNodes;
    assert.equal(frames.length, 1);
    assert.equal(frames[0].tagName, 'IFRAME');
    assert.match(frames[0].attributes.style, /display:none/);
    native.settle();
    assert.equal(frames.length, 0);
    assert.deepEqual(native.takeCommands().map((c) => c.command), ['close']);
});

test('arguments are percent-encoded so that the native side reads them back unchanged', () => {
    const native = new FakeNative();
    native.initialize();
    const texts =
        ['a b', 'x=1&y=2', 'caf\u00e9 \u2603', '100%+1', 'http://e.com/?q=a b&r=#f', 'it\'s "quoted"'];
    for (const text of texts) native.mraid.sendMessage(text);
    native.settle();
    assert.deepEqual(native.takeCommands().map((c) => c.args.message), texts);
});

test('booleans travel as "true" and "false"', () => {
    const native = new FakeNative();
    native.initialize();
    native.mraid.useCustomClose(true);
    native.mraid.setTiltUpdateState(false);
    native.settle();
    assert.deepEqual(
        native.urls, ['vlm://useCustomClose?customClose=true', 'vlm://setTiltUpdateState?enabled=false']);
    assert.deepEqual(parseCommand('vlm://close').args, {});
});

test('commands carry the token the container gave the page, and none without one', () => {
    for (const token of ['5f3a9c', undefined]) {
        const native = new FakeNative({transport: 'frames'});
        if (token) native.context.vlmCommandToken = token;
        native.initialize();
        burst(native.mraid);
        native.settle();
        assert.deepEqual(native.takeCommands().map((c) => c.command), BURST);
        assert.deepEqual(native.tokens, BURST.map(() => token || null));
    }
});
