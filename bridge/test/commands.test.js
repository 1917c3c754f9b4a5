// What each call of the creative sends to the native side. Every URL also passes the native side's
// own argument checks (the fake native side refuses those that would not).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const {FakeNative} = require('./fake-native');

const plain = (value) => JSON.parse(JSON.stringify(value));

function ready(options) {
    const native = new FakeNative();
    native.initialize(options);
    return native;
}

test('each call becomes the command URL the native side expects', () => {
    const cases = [
        [
            (m) => m.open('http://example.com/landing?a=1&b=2'),
            'vlm://open?url=http%3A%2F%2Fexample.com%2Flanding%3Fa%3D1%26b%3D2'
        ],
        [
            (m) => m.playVideo('http://example.com/v.mp4'),
            'vlm://playVideo?url=http%3A%2F%2Fexample.com%2Fv.mp4'
        ],
        [(m) => m.expand(), 'vlm://expand'],
        [
            (m) => m.expand('http://example.com/part2.html'),
            'vlm://expand?url=http%3A%2F%2Fexample.com%2Fpart2.html'
        ],
        [(m) => m.close(), 'vlm://close'],
        [(m) => m.useCustomClose(false), 'vlm://useCustomClose?customClose=false'],
        [(m) => m.resize(), 'vlm://resize'],  // the native side reports the missing properties
        [(m) => m.sendMessage('score=12'), 'vlm://sendMessage?message=score%3D12'],
        [(m) => m.requestScreenCapture(), 'vlm://requestScreenCapture'],
        [
            (m) => m.callPixel('http://example.com/p?x=1'),
            'vlm://callPixel?url=http%3A%2F%2Fexample.com%2Fp%3Fx%3D1'
        ],
        [(m) => m.setGPSUpdateState(true), 'vlm://setGPSUpdateState?enabled=true'],
        [(m) => m.setHeadingUpdateState(true), 'vlm://setHeadingUpdateState?enabled=true'],
        [(m) => m.setTiltUpdateState(false), 'vlm://setTiltUpdateState?enabled=false'],
        [(m) => m.setShakeUpdateState(true), 'vlm://setShakeUpdateState?enabled=true'],
        [
            (m) => m.setResizeProperties({width: 300, height: 250, offsetX: 0, offsetY: -10}),
            'vlm://setResizeProperties?width=300&height=250&offsetX=0&offsetY=-10&customClosePosition=top-right&allowOffscreen=true'
        ],
        [
            (m) => m.setOrientationProperties({allowOrientationChange: false}),
            'vlm://setOrientationProperties?allowOrientationChange=false&forceOrientation=none'
        ],
        [
            (m) => m.setExpandProperties({useCustomClose: true}),
            'vlm://setExpandProperties?width=320&height=480&useCustomClose=true&isModal=true'
        ],
    ];
    for (const [call, url] of cases) {
        const native = ready();
        call(native.mraid);
        native.settle();
        assert.deepEqual(native.urls, [url], url);
    }
});

test('orientation properties are laid over the current ones and always sent whole', () => {
    const native = ready();
    const {mraid} = native;
    assert.deepEqual(
        plain(mraid.getOrientationProperties()), {allowOrientationChange: true, forceOrientation: 'none'});
    // The steps of the expandable compliance ad: the lock stays when only the orientation changes.
    mraid.setOrientationProperties({allowOrientationChange: false, forceOrientation: 'landscape'});
    mraid.setOrientationProperties({forceOrientation: 'portrait'});
    native.settle();
    assert.deepEqual(
        plain(mraid.getOrientationProperties()),
        {allowOrientationChange: false, forceOrientation: 'portrait'});
    assert.deepEqual(native.takeCommands().map((c) => c.args), [
        {allowOrientationChange: 'false', forceOrientation: 'landscape'},
        {allowOrientationChange: 'false', forceOrientation: 'portrait'},
    ]);
});

test(
    'expand properties: the maximum size by default, custom close shared with useCustomClose, isModal read-only',
    () => {
        // Before the native side has sent any size (before ready): the engine's own screen.
        const early = new FakeNative();
        early.context.screen = {width: 360, height: 640};
        assert.deepEqual(
            [early.mraid.getExpandProperties().width, early.mraid.getExpandProperties().height], [360, 640]);

        const native = ready({maxSize: [320, 460], screenSize: [320, 480]});
        const {mraid} = native;
        assert.deepEqual(
            plain(mraid.getExpandProperties()),
            {useCustomClose: false, isModal: true, width: 320, height: 460});
        native.eval('mraid.fireMaxSizeChangeEvent(480, 300)');
        assert.equal(
            mraid.getExpandProperties().width, 480);  // follows the maximum size until the creative sets it

        // The two-part compliance ad: the expand properties it sets afterwards keep its custom close.
        mraid.useCustomClose(true);
        assert.equal(mraid.getExpandProperties().useCustomClose, true);
        mraid.setExpandProperties({width: 200, height: 200, isModal: false});
        assert.deepEqual(
            plain(mraid.getExpandProperties()),
            {useCustomClose: true, isModal: true, width: 200, height: 200});
        native.eval('mraid.fireMaxSizeChangeEvent(320, 460)');
        assert.equal(mraid.getExpandProperties().width, 200);

        mraid.setExpandProperties({vlmBackgroundColor: '#FF0000', vlmBackgroundOpacity: 0.5});
        native.settle();
        const sent = native.takeCommands().map((c) => c.args);
        assert.deepEqual(sent[1], {width: '200', height: '200', useCustomClose: 'true', isModal: 'true'});
        assert.deepEqual(sent[2], {
            width: '200',
            height: '200',
            useCustomClose: 'true',
            isModal: 'true',
            vlmBackgroundColor: 'FF0000',
            vlmBackgroundOpacity: '0.5'
        });

        // A width set alone: the height keeps following the maximum size.
        const other = ready({maxSize: [320, 480]});
        other.mraid.setExpandProperties({width: 250});
        other.eval('mraid.fireMaxSizeChangeEvent(480, 320)');
        assert.deepEqual(
            [other.mraid.getExpandProperties().width, other.mraid.getExpandProperties().height], [250, 320]);
    });

test('opacities go out as plain decimals the native side reads, never in exponent form', () => {
    const cases = [[1e-7, '0.0000001'], [0.5, '0.5'], [1, '1'], [0, '0'], [1 / 3, '0.3333333'], [1e-9, '0']];
    for (const [opacity, text] of cases) {
        const native = ready();
        native.mraid.setExpandProperties({vlmBackgroundColor: '000000', vlmBackgroundOpacity: opacity});
        native.settle();  // the fake native side refuses what the real one would
        const sent =
            native.takeCommands().map((c) => c.args).find((a) => a.vlmBackgroundOpacity !== undefined);
        assert.equal(sent.vlmBackgroundOpacity, text, String(opacity));
    }
});

test('a calendar event in the W3C form reaches the native side as seconds since 1970', () => {
    const native = ready();
    native.mraid.createCalendarEvent({
        id: 42,
        description: 'Mayan Apocalypse/End of World',
        location: 'everywhere',
        summary: 'notes',
        start: '2013-12-21T00:00-05:00',
        end: '2013-12-22T00:00-05:00',
        status: 'CONFIRMED',
        transparency: 'opaque',
        reminder: '-900000',
        recurrence: {
            frequency: 'weekly',
            interval: 2,
            expires: '2014-06-01T00:00Z',
            exceptionDates: ['2014-01-04T00:00Z'],
            daysInWeek: [0, 6]
        },
    });
    native.settle();
    const [command] = native.takeCommands();
    assert.equal(command.command, 'createCalendarEvent');
    assert.deepEqual(JSON.parse(command.args.parameter), {
        description: 'Mayan Apocalypse/End of World',
        id: '42',
        location: 'everywhere',
        summary: 'notes',
        start: 1387602000,
        end: 1387688400,
        status: 'confirmed',
        transparency: 'opaque',
        reminder: -900,
        recurrence: {
            frequency: 'weekly',
            interval: 2,
            expires: 1401580800,
            exceptionDates: [1388793600],
            daysInWeek: [0, 6]
        },
    });
});

test('an absolute reminder, Date objects and time values in milliseconds', () => {
    const native = ready();
    native.mraid.createCalendarEvent({
        description: 'Lunch',
        start: new Date(Date.UTC(2030, 0, 1, 12)),
        end: Date.UTC(2030, 0, 1, 13),
        reminder: '2030-01-01T11:45Z'
    });
    native.settle();
    const event = JSON.parse(native.takeCommands()[0].args.parameter);
    assert.deepEqual([event.start, event.end, event.reminder], [1893499200, 1893502800, 1893498300]);
});

test('supports: calendar, SMS, phone and inline video, but not storing pictures', () => {
    const {mraid} = ready();
    const answers =
        {sms: true, tel: true, calendar: true, inlineVideo: true, storePicture: false, teleport: false};
    for (const [feature, expected] of Object.entries(answers))
        assert.equal(mraid.supports(feature), expected, feature);
});

test('URLs relative to the creative\'s page are made absolute against it', () => {
    const native = new FakeNative({transport: 'frames', baseURI: 'file:///var/cache/vlm/0f3a/index.html'});
    native.initialize();
    const {mraid} = native;
    mraid.open('landing.html?from=ad');
    mraid.playVideo('../media/v.mp4');
    mraid.callPixel('http://example.com/p');
    mraid.open('tel:+33123456789');
    mraid.expand('part2.html');
    native.settle();
    assert.deepEqual(native.takeCommands().map((c) => c.args.url), [
        'file:///var/cache/vlm/0f3a/landing.html?from=ad',
        'file:///var/cache/vlm/media/v.mp4',
        'http://example.com/p',
        'tel:+33123456789',
        'file:///var/cache/vlm/0f3a/part2.html',
    ]);
});
