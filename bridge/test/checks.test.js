// What MRAID 2.0 asks of a container and the native side does not check: refused here with an
// MRAID error event, nothing sent and nothing changed.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {FakeNative} = require('./fake-native');

const plain = (value) => JSON.parse(JSON.stringify(value));

// A 300 x 100 banner at (10, 20) on a 320 x 480 screen.
function banner(options = {}) {
    const native = new FakeNative();
    const errors = native.recordErrors();
    native.initialize({frame: [10, 20, 300, 100], maxSize: [320, 480], ...options});
    return {native, mraid: native.mraid, errors};
}

const VALID = {
    width: 300,
    height: 250,
    offsetX: 0,
    offsetY: 0,
    customClosePosition: 'top-right',
    allowOffscreen: true
};

test('resize properties that are refused', () => {
    const cases = [
        ['not an object', 'top-right'],
        ['incomplete (compliance ad)', {width: 320, height: 100}],
        ['no offsetY', {width: 320, height: 100, offsetX: 0}],
        [
            'texts instead of numbers (compliance ad)', {
                width: 'string',
                height: 'string',
                offsetX: 'string',
                offsetY: 'string',
                customClosePosition: 1,
                allowOffscreen: 'boolean'
            }
        ],
        ['NaN', {...VALID, offsetX: NaN}],
        ['smaller than 50 x 50 (compliance ad)', {...VALID, width: 30, height: 30}],
        ['narrower than 50', {...VALID, width: 49}],
        ['unknown close position', {...VALID, customClosePosition: 'left'}],
        ['no close region at all', {...VALID, customClosePosition: 'none'}],
        ['allowOffscreen not a boolean', {...VALID, allowOffscreen: 'yes'}],
        [
            'too big while off-screen placement is not allowed (compliance ad)', {
                width: 330,
                height: 490,
                offsetX: -5,
                offsetY: -5,
                customClosePosition: 'center',
                allowOffscreen: false
            }
        ],
        [
            'too tall while off-screen placement is not allowed',
            {...VALID, height: 481, allowOffscreen: false}
        ],
    ];
    for (const [name, properties] of cases) {
        const {native, mraid, errors} = banner();
        mraid.setResizeProperties(properties);
        native.settle();
        assert.deepEqual(native.urls, [], name);
        assert.deepEqual(errors.map((e) => e.action), ['setResizeProperties'], name);
        assert.equal(mraid.getResizeProperties().width, undefined, name);
    }
});

test('resize properties that are accepted', () => {
    const cases = [
        ['exactly 50 x 50', {...VALID, width: 50, height: 50}],
        ['numbers as texts, rounded', {...VALID, width: '300', height: 250.4, offsetY: '-10'}],
        [
            'the whole screen, not allowed off screen',
            {...VALID, width: 320, height: 480, allowOffscreen: false}
        ],
        [
            'larger than the screen, allowed off screen',
            {...VALID, width: 800, height: 800, offsetX: -10, offsetY: -20, customClosePosition: 'top-left'}
        ],
        ['optional properties left out', {width: 300, height: 250, offsetX: 0, offsetY: 0}],
    ];
    for (const [name, properties] of cases) {
        const {native, mraid, errors} = banner();
        mraid.setResizeProperties(properties);
        native.settle();
        assert.deepEqual(errors, [], name);
        assert.deepEqual(native.takeCommands().map((c) => c.command), ['setResizeProperties'], name);
    }
    const {mraid} = banner();
    mraid.setResizeProperties(
        {...VALID, width: '300', height: 250.4, offsetY: '-10', allowOffscreen: 'false'});
    assert.deepEqual(plain(mraid.getResizeProperties()), {
        width: 300,
        height: 250,
        offsetX: 0,
        offsetY: -10,
        customClosePosition: 'top-right',
        allowOffscreen: false
    });
});

test(
    'every setResizeProperties needs width, height, offsetX and offsetY; a refused one changes nothing',
    () => {
        const {native, mraid} = banner();
        const errors = native.recordErrors();
        mraid.setResizeProperties(VALID);
        for (const partial
                 of [{width: 20}, {}, {width: 100}, {customClosePosition: 'bottom-left'},
                     {width: 300, height: 250, offsetX: 0}]) {
            assert.equal(mraid.setResizeProperties(partial), false, JSON.stringify(partial));
        }
        assert.equal(errors.length, 5);
        assert.ok(errors.every((e) => e.action === 'setResizeProperties'));
        assert.deepEqual(plain(mraid.getResizeProperties()), VALID);
        // The compliance ad's toggle: read the properties, change one, set them again.
        const props = mraid.getResizeProperties();
        props.allowOffscreen = false;
        assert.equal(mraid.getResizeProperties().allowOffscreen, true);  // a copy
        mraid.setResizeProperties(props);
        // The optional values take their defaults when absent, not an earlier call's.
        mraid.setResizeProperties({width: 300, height: 250, offsetX: 0, offsetY: 0});
        native.settle();
        assert.deepEqual(plain(mraid.getResizeProperties()), {
            width: 300,
            height: 250,
            offsetX: 0,
            offsetY: 0,
            customClosePosition: 'top-right',
            allowOffscreen: true
        });
        assert.equal(native.takeCommands().length, 3);
    });

test('a resize whose close region would lie off the screen is refused', () => {
    // From the banner at (10, 20), the four arrows of the resize-errors compliance ad.
    const offScreen = [
        ['west', {width: 370, height: 200, offsetX: -100, offsetY: 0, customClosePosition: 'top-left'}],
        ['east', {width: 370, height: 200, offsetX: 100, offsetY: 0, customClosePosition: 'top-right'}],
        ['north', {width: 300, height: 530, offsetX: 0, offsetY: -100, customClosePosition: 'top-left'}],
        ['south', {width: 300, height: 530, offsetX: 0, offsetY: 100, customClosePosition: 'bottom-right'}],
        [
            'centre below the screen',
            {width: 300, height: 1000, offsetX: 0, offsetY: 0, customClosePosition: 'center'}
        ],
    ];
    for (const [name, properties] of offScreen) {
        const {native, mraid, errors} = banner();
        mraid.setResizeProperties({...properties, allowOffscreen: true});
        mraid.resize();
        native.settle();
        assert.deepEqual(native.takeCommands().map((c) => c.command), ['setResizeProperties'], name);
        assert.deepEqual(errors.map((e) => e.action), ['resize'], name);
    }
    // The close region only needs to stay on the screen, the rest of the ad may leave it.
    const {native, mraid, errors} = banner();
    mraid.setResizeProperties({
        width: 600,
        height: 600,
        offsetX: -10,
        offsetY: -20,
        customClosePosition: 'top-left',
        allowOffscreen: true
    });
    mraid.resize();
    native.settle();
    assert.deepEqual(errors, []);
    assert.deepEqual(native.takeCommands().map((c) => c.command), ['setResizeProperties', 'resize']);
});

test(
    'not allowed off screen, the resize is left to the native side when it fits, refused when the screen shrank',
    () => {
        const {native, mraid, errors} = banner();
        // Upwards by 100 from near the top: the native side moves the ad back onto the screen.
        mraid.setResizeProperties({
            width: 300,
            height: 480,
            offsetX: 0,
            offsetY: -100,
            customClosePosition: 'top-left',
            allowOffscreen: false
        });
        mraid.resize();
        native.settle();
        assert.deepEqual(native.takeCommands().map((c) => c.command), ['setResizeProperties', 'resize']);
        native.eval('mraid.fireStateChangeEvent(\'resized\')');
        native.eval('mraid.fireMaxSizeChangeEvent(480, 320)');  // rotated: 480 high no longer fits
        mraid.resize();
        native.settle();
        assert.deepEqual(native.takeCommands(), []);
        assert.deepEqual(errors.map((e) => e.action), ['resize']);
    });

test('commands in states or placements that do not allow them', () => {
    const cases = [
        // [state, placement, call, action of the error, or null when the command is sent]
        ['loading', 'inline', (m) => m.expand(), 'expand'],
        ['expanded', 'inline', (m) => m.expand(), 'expand'],  // "Expand Again" of the two-part ad
        ['hidden', 'inline', (m) => m.expand(), 'expand'], ['resized', 'inline', (m) => m.expand(), null],
        ['default', 'interstitial', (m) => m.expand(), 'expand'],
        ['loading', 'inline', (m) => m.close(), 'close'], ['hidden', 'inline', (m) => m.close(), 'close'],
        ['expanded', 'interstitial', (m) => m.close(), null], ['default', 'inline', (m) => m.close(), null],
        ['loading', 'inline', (m) => m.resize(), 'resize'], ['hidden', 'inline', (m) => m.resize(), 'resize'],
        ['default', 'interstitial', (m) => m.resize(), 'resize'],
        ['expanded', 'inline', (m) => m.resize(), null],  // the native side reports it
    ];
    for (const [state, placement, call, action] of cases) {
        const native = new FakeNative();
        const errors = native.recordErrors();
        native.eval(`mraid.firePlacementTypeEvent('${placement}')`);
        native.eval(`mraid.fireStateChangeEvent('${state}')`);
        call(native.mraid);
        native.settle();
        const name = `${call} in ${state} (${placement})`;
        assert.deepEqual(errors.map((e) => e.action), action ? [action] : [], name);
        assert.equal(native.urls.length, action ? 0 : 1, name);
    }
});

test('other arguments that are refused', () => {
    const cases = [
        ['open', (m) => m.open(''), 'open'],
        ['open', (m) => m.open(), 'open'],
        ['playVideo', (m) => m.playVideo(null), 'playVideo'],
        ['storePicture', (m) => m.storePicture('http://example.com/logo.gif'), 'storePicture'],
        ['useCustomClose', (m) => m.useCustomClose('yes'), 'useCustomClose'],
        ['expand URL', (m) => m.expand(42), 'expand'],
        ['expand size', (m) => m.setExpandProperties({width: -1}), 'setExpandProperties'],
        ['expand custom close', (m) => m.setExpandProperties({useCustomClose: 1}), 'setExpandProperties'],
        ['expand colour', (m) => m.setExpandProperties({vlmBackgroundColor: 'red'}), 'setExpandProperties'],
        ['expand opacity', (m) => m.setExpandProperties({vlmBackgroundOpacity: 2}), 'setExpandProperties'],
        [
            'orientation lock', (m) => m.setOrientationProperties({allowOrientationChange: 1}),
            'setOrientationProperties'
        ],
        [
            'forced orientation', (m) => m.setOrientationProperties({forceOrientation: 'upside'}),
            'setOrientationProperties'
        ],
        ['message', (m) => m.sendMessage(''), 'sendMessage'],
        ['pixel', (m) => m.callPixel(), 'callPixel'],
        ['sensor switch', (m) => m.setGPSUpdateState('on'), 'setGPSUpdateState'],
        [
            'event without description', (m) => m.createCalendarEvent({start: '2030-01-01T00:00Z'}),
            'createCalendarEvent'
        ],
        ['event without start', (m) => m.createCalendarEvent({description: 'Lunch'}), 'createCalendarEvent'],
        [
            'event start unreadable', (m) => m.createCalendarEvent({description: 'Lunch', start: 'soon'}),
            'createCalendarEvent'
        ],
        [
            'event end at 1970',
            (m) => m.createCalendarEvent({description: 'Lunch', start: '2030-01-01T00:00Z', end: 0}),
            'createCalendarEvent'
        ],
        [
            'positive relative reminder',
            (m) =>
                m.createCalendarEvent({description: 'Lunch', start: '2030-01-01T00:00Z', reminder: 900000}),
            'createCalendarEvent'
        ],
        [
            'hourly recurrence',
            (m) => m.createCalendarEvent(
                {description: 'Lunch', start: '2030-01-01T00:00Z', recurrence: {frequency: 'hourly'}}),
            'createCalendarEvent'
        ],
        [
            'exception dates', (m) => m.createCalendarEvent({
                description: 'Lunch',
                start: '2030-01-01T00:00Z',
                recurrence: {frequency: 'daily', exceptionDates: ['x']}
            }),
            'createCalendarEvent'
        ],
    ];
    for (const [name, call, action] of cases) {
        const {native, mraid, errors} = banner();
        const before = plain([mraid.getExpandProperties(), mraid.getOrientationProperties()]);
        call(mraid);
        native.settle();
        assert.deepEqual(native.urls, [], name);
        assert.deepEqual(errors.map((e) => e.action), [action], name);
        assert.equal(typeof errors[0].message, 'string', name);
        assert.deepEqual(
            plain([mraid.getExpandProperties(), mraid.getOrientationProperties()]), before, name);
    }
});

test(
    'resize before any resize properties is sent; the native side reports it (bad-timing compliance step)',
    () => {
        const {native, mraid, errors} = banner();
        const props = mraid.getResizeProperties();
        assert.ok(!(props && props.width));
        mraid.resize();
        native.settle();
        assert.deepEqual(native.takeCommands().map((c) => c.command), ['resize']);
        native.eval('mraid.fireErrorEvent(\'resize() was called before setResizeProperties()\', \'resize\')');
        assert.deepEqual(
            plain(errors), [{message: 'resize() was called before setResizeProperties()', action: 'resize'}]);
    });

test('without error listeners a refused command is written to the console', () => {
    const native = new FakeNative();
    native.initialize();
    native.mraid.storePicture('http://example.com/a.png');
    assert.ok(native.logs.some((line) => line.includes('storePicture')));
});
