// The entry points the native side calls: the statements it evaluates, what they keep and which
// listeners they reach.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {FakeNative} = require('./fake-native');

const plain = (value) => JSON.parse(JSON.stringify(value));

test('before the native side speaks: MRAID 2.0, loading, inline, not viewable, no sizes', () => {
    const {mraid} = new FakeNative();
    assert.equal(mraid.getVersion(), '2.0');
    assert.equal(mraid.getState(), 'loading');
    assert.equal(mraid.getPlacementType(), 'inline');
    assert.equal(mraid.isViewable(), false);
    assert.deepEqual(plain(mraid.getCurrentPosition()), {x: 0, y: 0, width: 0, height: 0});
    assert.deepEqual(plain(mraid.getMaxSize()), {width: 0, height: 0});
    assert.equal(mraid.getLocation(), null);
});

test('the statements of the native side keep the state, sizes and positions they carry', () => {
    const native = new FakeNative();
    const {mraid} = native;
    const cases = [
        ['mraid.fireStateChangeEvent(\'expanded\')', () => mraid.getState(), 'expanded'],
        ['mraid.fireStateChangeEvent(\'unknown\')', () => mraid.getState(), 'unknown'],
        ['mraid.firePlacementTypeEvent(\'interstitial\')', () => mraid.getPlacementType(), 'interstitial'],
        ['mraid.fireViewableChangeEvent(true)', () => mraid.isViewable(), true],
        [
            'mraid.fireSizeChangeEvent(320, 50)', () => plain(mraid.getCurrentPosition()),
            {x: 0, y: 0, width: 320, height: 50}
        ],
        [
            'mraid.firePositionChangeEvent(10, 0.5)', () => plain(mraid.getCurrentPosition()),
            {x: 10, y: 0.5, width: 320, height: 50}
        ],
        [
            'mraid.fireDefaultPositionChangeEvent(10, 100, 300, 250)',
            () => plain(mraid.getDefaultPosition()), {x: 10, y: 100, width: 300, height: 250}
        ],
        [
            'mraid.fireMaxSizeChangeEvent(480, 320)', () => plain(mraid.getMaxSize()),
            {width: 480, height: 320}
        ],
        [
            'mraid.fireScreenSizeChangeEvent(320, 480)', () => plain(mraid.getScreenSize()),
            {width: 320, height: 480}
        ],
        ['mraid.fireScaleEvent(0.3333333)', () => mraid.getScale(), 0.3333333],
        ['mraid.fireOrientationChangeEvent(270)', () => mraid.getOrientation(), 270],
        [
            'mraid.fireTiltChangeEvent(0.1, -0.2, 0.98)', () => plain(mraid.getTilt()),
            {x: 0.1, y: -0.2, z: 0.98}
        ],
        ['mraid.fireHeadingChangeEvent(182.5)', () => mraid.getHeading(), 182.5],
        [
            'mraid.fireLocationChangeEvent(48.8566, 2.35222, 65)', () => plain(mraid.getLocation()),
            {lat: 48.8566, lon: 2.35222, accuracy: 65}
        ],
        [
            'mraid.fireUpdateShakePropertiesEvent(0.7, 0.5)', () => plain(mraid.getShakeProperties()),
            {intensity: 0.7, interval: 0.5}
        ],
    ];
    for (const [statement, read, expected] of cases) {
        native.eval(statement);
        assert.deepEqual(read(), expected, statement);
    }
});

test(
    'listeners hear the MRAID events with their arguments, and state, size and viewability only on change',
    () => {
        const native = new FakeNative();
        const {mraid} = native;
        const heard = [];
        for (const event of ['ready', 'stateChange', 'viewableChange', 'sizeChange', 'error']) {
            mraid.addEventListener(event, (...args) => heard.push([event, ...args]));
        }
        native.initialize({frame: [0, 0, 320, 50]});
        native.eval('mraid.fireStateChangeEvent(\'default\')');  // unchanged
        native.eval('mraid.fireSizeChangeEvent(320, 50)');       // unchanged
        native.eval('mraid.fireViewableChangeEvent(true)');
        native.eval('mraid.fireViewableChangeEvent(true)');  // unchanged
        native.eval('mraid.fireSizeChangeEvent(320, 480)');
        native.eval('mraid.fireStateChangeEvent(\'expanded\')');
        native.eval('mraid.fireErrorEvent(\'can&rsquo;t resize\', \'resize\')');
        assert.deepEqual(heard, [
            ['sizeChange', 320, 50],
            ['stateChange', 'default'],
            ['ready'],
            ['viewableChange', true],
            ['sizeChange', 320, 480],
            ['stateChange', 'expanded'],
            ['error', 'can\u2019t resize', 'resize'],
        ]);
    });

test('the extension events reach their listeners', () => {
    const native = new FakeNative();
    const {mraid} = native;
    const heard = [];
    for (const event
             of ['locationChange', 'headingChange', 'tiltChange', 'shake', 'orientationChange', 'vlmMessage',
                 'vlmScreenCapture']) {
        mraid.addEventListener(event, (...args) => heard.push([event, ...args]));
    }
    native.eval('mraid.fireLocationChangeEvent(48.8566, 2.35222, 10)');
    native.eval('mraid.fireHeadingChangeEvent(90)');
    native.eval('mraid.fireTiltChangeEvent(0, 0.5, -1)');
    native.eval('mraid.fireShakeEvent()');
    native.eval('mraid.fireOrientationChangeEvent(90)');
    native.eval('mraid.fireVLMMessageEvent("hello \\"host\\"")');
    native.eval('mraid.fireVLMReceiveScreenCaptureEvent("iVBORw0KGgo=")');
    assert.deepEqual(heard, [
        ['locationChange', 48.8566, 2.35222, 10],
        ['headingChange', 90],
        ['tiltChange', 0, 0.5, -1],
        ['shake'],
        ['orientationChange', 90],
        ['vlmMessage', 'hello "host"'],
        ['vlmScreenCapture', 'iVBORw0KGgo='],
    ]);
});

test('adding, removing and failing listeners', () => {
    const native = new FakeNative();
    const {mraid} = native;
    const errors = native.recordErrors();
    const calls = [];
    const a = () => calls.push('a');
    const b = () => calls.push('b');
    const failing = () => {
        throw new Error('creative bug');
    };
    mraid.addEventListener('stateChange', failing);
    mraid.addEventListener('stateChange', a);
    mraid.addEventListener('stateChange', a);  // once only
    mraid.addEventListener('stateChange', b);
    mraid.removeEventListener('stateChange', a);
    mraid.addEventListener('stateChange', a);  // removing and adding again works (expandable compliance ad)
    native.eval('mraid.fireStateChangeEvent(\'default\')');
    assert.deepEqual(calls, ['b', 'a']);
    // The listener's exception is the creative's own error: handed to the page's error reporting
    // as it was thrown (its file and line with it), not swallowed into a log line.
    assert.equal(native.reported.length, 1);
    assert.equal(native.reported[0].message, 'creative bug');
    assert.ok(!native.logs.some((line) => line.includes('creative bug')));

    mraid.removeEventListener('stateChange');  // every listener of the event
    native.eval('mraid.fireStateChangeEvent(\'hidden\')');
    assert.deepEqual(calls, ['b', 'a']);

    mraid.addEventListener('click', a);
    mraid.addEventListener('ready', 'not a function');
    mraid.removeEventListener('nothing', a);
    assert.deepEqual(
        errors.map((e) => e.action), ['addEventListener', 'addEventListener', 'removeEventListener']);
});

test('a listener may remove itself while its event is being fired', () => {
    const native = new FakeNative();
    const {mraid} = native;
    const calls = [];
    const once = () => {
        calls.push('once');
        mraid.removeEventListener('viewableChange', once);
    };
    mraid.addEventListener('viewableChange', once);
    mraid.addEventListener('viewableChange', () => calls.push('other'));
    native.eval('mraid.fireViewableChangeEvent(true)');
    native.eval('mraid.fireViewableChangeEvent(false)');
    assert.deepEqual(calls, ['once', 'other', 'other']);
});

test('a second copy of the script keeps the first mraid object and its state', () => {
    const native = new FakeNative();
    native.initialize();
    const first = native.mraid;
    const fs = require('node:fs');
    const path = require('node:path');
    native.eval(fs.readFileSync(path.join(__dirname, '..', 'vlm-mraid-bridge.js'), 'utf8'));
    assert.equal(native.eval('mraid'), first);
    assert.equal(native.eval('mraid.getState()'), 'default');
});

test('without reportError a listener exception is thrown again on a turn of its own', () => {
    const native = new FakeNative();
    delete native.context.reportError;
    const calls = [];
    native.mraid.addEventListener('ready', () => {
        throw new Error('start-up bug');
    });
    native.mraid.addEventListener('ready', () => calls.push('second'));
    native.initialize();
    assert.deepEqual(calls, ['second']);  // the other listeners still ran
    assert.throws(() => native.settle(), /start-up bug/);
});
