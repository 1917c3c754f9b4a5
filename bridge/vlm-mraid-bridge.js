/*
 * The MRAID 2.0 bridge script: gives a creative the `mraid` object and connects it to the library's
 * native side.
 *
 * Outbound, every command becomes a "vlm://<command>?<name>=<value>&..." URL (values percent-encoded,
 * booleans written "true" or "false") that the page navigates to; the native side sees the
 * navigation, carries the command out and refuses the load. Inbound, the native side evaluates
 * statements such as mraid.fireStateChangeEvent('default') or mraid.fireSizeChangeEvent(320, 50);
 * the mraid.fire... functions below keep what they carry and tell the creative's listeners.
 *
 * Command queue. A page that navigates several times in one turn of its event loop may see only the
 * last navigation happen, so URLs are never sent back to back: the first command of a quiet period
 * goes out at once, and every further one waits for its own turn (setTimeout 0) after the previous
 * one went out. Commands leave in the order the creative issued them and none is dropped; a transport
 * that fails keeps its URL at the head of the queue and is tried again a little later.
 * The default transport loads each URL in a hidden frame of its own; mraid._setTransport(fn) replaces
 * it (fn is called with one URL at a time).
 *
 * Checks. What MRAID 2.0 asks of a container and the native side does not check is checked here and
 * reported to the creative as an MRAID "error" event (listeners get the message and the action):
 * missing or malformed properties, a resize smaller than 50 x 50, a resize that does not fit on the
 * screen while off-screen placement is not allowed, a close region that would lie off the screen,
 * commands in states that do not allow them, unknown events. A refused command is not sent and
 * changes nothing.
 *
 * The script keeps no reference to the place it was loaded from: it runs the same from the ad
 * server, from a file stored with a cached creative, or under node for its tests (module.exports
 * is the mraid object there when a CommonJS module is present).
 */
(function(global) {
'use strict';

if (global.mraid && global.mraid._vlmBridge) return;  // included twice: keep the first one

var VERSION = '2.0';
var CLOSE_REGION = 50;  // the close event region is 50 x 50 and must stay on the screen
var MIN_RESIZE = 50;

var STATES = ['loading', 'default', 'expanded', 'resized', 'hidden', 'unknown'];
var PLACEMENTS = ['inline', 'interstitial', 'unknown'];
var CLOSE_POSITIONS =
    ['top-left', 'top-right', 'center', 'bottom-left', 'bottom-right', 'top-center', 'bottom-center'];
var FORCE_ORIENTATIONS = ['portrait', 'landscape', 'none'];
var EVENTS = [
    // MRAID 2.0
    'ready', 'error', 'stateChange', 'viewableChange', 'sizeChange',
    // this library's extensions
    'locationChange', 'headingChange', 'tiltChange', 'shake', 'orientationChange', 'vlmMessage',
    'vlmScreenCapture'
];
// What supports() answers. storePicture is not offered by the native side.
var FEATURES = {sms: true, tel: true, calendar: true, storePicture: false, inlineVideo: true};
var CALENDAR_FREQUENCIES = ['daily', 'weekly', 'monthly', 'yearly'];
var CALENDAR_STATUSES = ['pending', 'tentative', 'confirmed', 'cancelled'];
var CALENDAR_TRANSPARENCIES = ['transparent', 'opaque'];

function contains(list, value) {
    for (var i = 0; i < list.length; i++) {
        if (list[i] === value) return true;
    }
    return false;
}

function copy(object) {
    var result = {};
    for (var key in object) {
        if (Object.prototype.hasOwnProperty.call(object, key)) result[key] = object[key];
    }
    return result;
}

function isObject(value) { return value !== null && typeof value === 'object' && !Array.isArray(value); }

// A number, or a text that is exactly a number ("320", "-10"); anything else is NaN.
function numberFrom(value) {
    if (typeof value === 'number') return value;
    if (typeof value === 'string' && /^\s*-?\d+(\.\d+)?\s*$/.test(value)) return Number(value);
    return NaN;
}

// true, false, or the texts "true" and "false"; anything else is undefined.
function booleanFrom(value) {
    if (value === true || value === 'true') return true;
    if (value === false || value === 'false') return false;
    return undefined;
}

function finite(value) { return typeof value === 'number' && isFinite(value); }

// Values from the native side: numbers as written in its statements.
function nativeNumber(value, fallback) {
    var number = Number(value);
    return isFinite(number) ? number : fallback;
}

function log(message) {
    if (global.console && typeof global.console.log === 'function') global.console.log('mraid: ' + message);
}

// ----- the command queue ----------------------------------------------------------------------

var schedule = function(fn, delay) {
    return global.setTimeout(fn, delay || 0);
};

function frameTransport(url) {
    var document = global.document;
    var parent = document.body || document.documentElement;
    var frame = document.createElement('iframe');
    frame.setAttribute('style', 'display:none;width:0;height:0;border:0');
    frame.setAttribute('src', url);
    parent.appendChild(frame);
    // The navigation has been asked for once the frame is in the document; the element itself
    // can go on a later turn.
    schedule(function() {
        if (frame.parentNode) frame.parentNode.removeChild(frame);
    }, 0);
}

var transport = frameTransport;
var queue = [];
var pumping = false;  // a URL went out and its turn has not passed yet, or a retry is waiting
var retryDelay = 0;

function pump() {
    if (!queue.length) {
        pumping = false;
        return;
    }
    pumping = true;
    var url = queue[0];
    try {
        transport(url);
    } catch (e) {
        // Keep the URL at the head and try again a little later (backing off to 1 s).
        retryDelay = Math.min(retryDelay ? retryDelay * 2 : 10, 1000);
        log('could not send ' + url + ' (' + (e && e.message) + '), trying again');
        schedule(pump, retryDelay);
        return;
    }
    retryDelay = 0;
    queue.shift();
    schedule(pump, 0);
}

function encodeValue(value) {
    if (value === true) return 'true';
    if (value === false) return 'false';
    return encodeURIComponent(String(value));
}

// Sends vlm://<command>?<arguments>; `args` is a list of [name, value] pairs kept in order.
function send(command, args) {
    var url = 'vlm://' + command;
    if (args && args.length) {
        var parts = [];
        for (var i = 0; i < args.length; i++) parts.push(args[i][0] + '=' + encodeValue(args[i][1]));
        url += '?' + parts.join('&');
    }
    // The container takes commands only from the creative's own documents: it hands those a token
    // (and no frame of another origin) that vouches for the sender.
    if (typeof global.vlmCommandToken === 'string') url += '#vlmtoken=' + global.vlmCommandToken;
    queue.push(url);
    if (!pumping) pump();
}

// ----- state kept from the native side ----------------------------------------------------------

var state = 'loading';
var placementType = 'inline';
var viewable = false;
var currentPosition = {x: 0, y: 0, width: 0, height: 0};
var defaultPosition = {x: 0, y: 0, width: 0, height: 0};
var maxSize = {width: 0, height: 0};
var screenSize = {width: 0, height: 0};
var scale = 1;
var orientation = -1;
var lastLocation = null;
var heading = -1;
var tilt = {x: 0, y: 0, z: 0};
var shakeProperties = {intensity: 0, interval: 0};

// ----- properties set by the creative -----------------------------------------------------------

// width and height are only present once the creative set them; until then they follow the
// screen size.
var expandProperties = {useCustomClose: false, isModal: true};
var resizeProperties = null;  // null until setResizeProperties() succeeded
var orientationProperties = {allowOrientationChange: true, forceOrientation: 'none'};

// ----- events ---------------------------------------------------------------------------------

var listeners = {};

function fire(event) {
    var list = listeners[event];
    if (!list || !list.length) return;
    var args = Array.prototype.slice.call(arguments, 1);
    list = list.slice();  // a listener may add or remove listeners
    for (var i = 0; i < list.length; i++) {
        try {
            list[i].apply(null, args);
        } catch (e) {
            reportListenerError(e);
        }
    }
}

// A listener's exception is the creative's own script error: it goes to the page's error
// reporting (window.onerror, the console, an audit) with the creative's own file and line, and
// the other listeners still run. Where the engine has no reportError, it is thrown again on a
// turn of its own.
function reportListenerError(e) {
    if (typeof global.reportError === 'function') {
        global.reportError(e);
        return;
    }
    schedule(function() { throw e; }, 0);
}

function error(message, action) {
    if (!listeners.error || !listeners.error.length) log(action + ': ' + message);
    fire('error', message, action);
    return false;
}

function stateIs() {
    for (var i = 0; i < arguments.length; i++) {
        if (state === arguments[i]) return true;
    }
    return false;
}

// ----- checks ---------------------------------------------------------------------------------

function closeRegion(frame, position) {
    var x = frame.x, y = frame.y;
    var right = frame.x + frame.width - CLOSE_REGION, bottom = frame.y + frame.height - CLOSE_REGION;
    var middleX = frame.x + (frame.width - CLOSE_REGION) / 2;
    var middleY = frame.y + (frame.height - CLOSE_REGION) / 2;
    switch (position) {
        case 'top-left':
            return {x: x, y: y};
        case 'top-center':
            return {x: middleX, y: y};
        case 'center':
            return {x: middleX, y: middleY};
        case 'bottom-left':
            return {x: x, y: bottom};
        case 'bottom-center':
            return {x: middleX, y: bottom};
        case 'bottom-right':
            return {x: right, y: bottom};
        default:
            return {x: right, y: y};  // top-right
    }
}

function maxSizeKnown() { return maxSize.width > 0 && maxSize.height > 0; }

function defaultExpandSize() {
    if (maxSizeKnown()) return copy(maxSize);
    if (screenSize.width > 0 && screenSize.height > 0) return copy(screenSize);
    var screen = global.screen;
    if (screen && screen.width > 0 && screen.height > 0) return {width: screen.width, height: screen.height};
    return {width: 0, height: 0};
}

// A number from 0 to 1 as plain decimals, never in exponent form ("1e-7"), which the native side
// does not read: seven places at most, without trailing zeros.
function decimalText(number) {
    var text = number.toFixed(7);
    if (text.indexOf('.') >= 0) text = text.replace(/0+$/, '').replace(/\.$/, '');
    return text === '-0' ? '0' : text;
}

// The resize properties that `given` makes of the current ones, or an error message.
function checkResizeProperties(given) {
    if (!isObject(given)) return 'setResizeProperties() needs an object of properties';
    // Every call stands on its own: width, height, offsetX and offsetY have no defaults and are
    // required each time; the two optional values take their defaults when absent, not what an
    // earlier call gave.
    var merged = {customClosePosition: 'top-right', allowOffscreen: true};
    for (var key in given) {
        if (Object.prototype.hasOwnProperty.call(given, key) && given[key] !== undefined)
            merged[key] = given[key];
    }
    var result = {};
    var names = ['width', 'height', 'offsetX', 'offsetY'];
    for (var i = 0; i < names.length; i++) {
        var name = names[i];
        if (merged[name] === undefined || merged[name] === null) {
            return 'resize properties need width, height, offsetX and offsetY; ' + name + ' is missing';
        }
        var number = numberFrom(merged[name]);
        if (!finite(number))
            return 'resize property ' + name + ' must be a number, not ' + String(merged[name]);
        result[name] = Math.round(number);
    }
    if (result.width < MIN_RESIZE || result.height < MIN_RESIZE) {
        return 'a resized ad must be at least ' + MIN_RESIZE + ' x ' + MIN_RESIZE + ', not ' + result.width +
            ' x ' + result.height;
    }
    if (!contains(CLOSE_POSITIONS, merged.customClosePosition)) {
        return 'customClosePosition must be one of ' + CLOSE_POSITIONS.join(', ') + ', not ' +
            String(merged.customClosePosition);
    }
    result.customClosePosition = merged.customClosePosition;
    result.allowOffscreen = booleanFrom(merged.allowOffscreen);
    if (result.allowOffscreen === undefined) {
        return 'allowOffscreen must be true or false, not ' + String(merged.allowOffscreen);
    }
    var fitError = checkFits(result);
    return fitError || result;
}

// With off-screen placement not allowed, the resized ad must fit in the maximum size.
function checkFits(properties) {
    if (properties.allowOffscreen || !maxSizeKnown()) return null;
    if (properties.width > maxSize.width || properties.height > maxSize.height) {
        return 'a resize of ' + properties.width + ' x ' + properties.height + ' does not fit in the ' +
            maxSize.width + ' x ' + maxSize.height + ' available while allowOffscreen is false';
    }
    return null;
}

// With off-screen placement allowed, the close region of the resized ad must stay on the screen.
function checkCloseRegion(properties) {
    if (!properties.allowOffscreen || !maxSizeKnown()) return null;
    var frame = {
        x: defaultPosition.x + properties.offsetX,
        y: defaultPosition.y + properties.offsetY,
        width: properties.width,
        height: properties.height
    };
    var region = closeRegion(frame, properties.customClosePosition);
    if (region.x < 0 || region.y < 0 || region.x + CLOSE_REGION > maxSize.width ||
        region.y + CLOSE_REGION > maxSize.height) {
        return 'the close region (' + properties.customClosePosition + ') would be off the screen';
    }
    return null;
}

// Seconds since 1970 from a date text (ISO 8601), a Date or a time value in milliseconds.
function secondsFrom(value) {
    var time = NaN;
    if (Object.prototype.toString.call(value) === '[object Date]')
        time = value.getTime();
    else if (typeof value === 'number')
        time = value;
    else if (typeof value === 'string' && value.length)
        time = Date.parse(value);
    return isFinite(time) ? Math.floor(time / 1000) : NaN;
}

function secondsList(values, name) {
    if (!Array.isArray(values)) throw name + ' must be a list of dates';
    var result = [];
    for (var i = 0; i < values.length; i++) {
        var seconds = secondsFrom(values[i]);
        if (!(seconds > 0)) throw name + ' holds a date that cannot be read: ' + String(values[i]);
        result.push(seconds);
    }
    return result;
}

function integerList(values, name) {
    if (!Array.isArray(values)) throw name + ' must be a list of numbers';
    var result = [];
    for (var i = 0; i < values.length; i++) {
        var number = numberFrom(values[i]);
        if (!finite(number)) throw name + ' holds something that is not a number: ' + String(values[i]);
        result.push(Math.round(number));
    }
    return result;
}

// The calendar event (W3C calendar form: date texts, reminder in milliseconds before the start)
// in the form the native side reads: dates as seconds since 1970, a relative reminder as zero
// or negative seconds. Throws the message when the event cannot be used.
function nativeCalendarEvent(event) {
    if (!isObject(event)) throw 'createCalendarEvent() needs an event object';
    var result = {};
    if (typeof event.description !== 'string' || !event.description.length) {
        throw 'a calendar event needs a description';
    }
    result.description = event.description;
    var texts = ['id', 'location', 'summary'];
    for (var i = 0; i < texts.length; i++) {
        if (event[texts[i]] !== undefined && event[texts[i]] !== null)
            result[texts[i]] = String(event[texts[i]]);
    }
    var start = secondsFrom(event.start);
    if (!(start > 0)) throw 'a calendar event needs a start date, not ' + String(event.start);
    result.start = start;
    if (event.end !== undefined && event.end !== null) {
        var end = secondsFrom(event.end);
        if (!(end > 0)) throw 'the end date of a calendar event cannot be read: ' + String(event.end);
        result.end = end;
    }
    if (event.status !== undefined && event.status !== null) {
        if (!contains(CALENDAR_STATUSES, String(event.status).toLowerCase())) {
            throw 'status must be one of ' + CALENDAR_STATUSES.join(', ');
        }
        result.status = String(event.status).toLowerCase();
    }
    if (event.transparency !== undefined && event.transparency !== null) {
        if (!contains(CALENDAR_TRANSPARENCIES, String(event.transparency).toLowerCase())) {
            throw 'transparency must be one of ' + CALENDAR_TRANSPARENCIES.join(', ');
        }
        result.transparency = String(event.transparency).toLowerCase();
    }
    if (event.reminder !== undefined && event.reminder !== null && event.reminder !== '') {
        var relative = numberFrom(event.reminder);
        if (finite(relative)) {
            if (relative > 0) throw 'a relative reminder is zero or negative milliseconds, not ' + relative;
            result.reminder = Math.round(relative / 1000);
        } else {
            var at = secondsFrom(event.reminder);
            if (!(at > 0)) throw 'the reminder of a calendar event cannot be read: ' + String(event.reminder);
            result.reminder = at;
        }
    }
    if (event.recurrence !== undefined && event.recurrence !== null) {
        result.recurrence = nativeRepeatRule(event.recurrence);
    }
    return result;
}

function nativeRepeatRule(rule) {
    if (!isObject(rule)) throw 'recurrence must be an object';
    var result = {};
    var frequency = String(rule.frequency).toLowerCase();
    if (!contains(CALENDAR_FREQUENCIES, frequency)) {
        throw 'recurrence frequency must be one of ' + CALENDAR_FREQUENCIES.join(', ');
    }
    result.frequency = frequency;
    if (rule.interval !== undefined && rule.interval !== null) {
        var interval = numberFrom(rule.interval);
        if (!finite(interval) || interval < 1) throw 'recurrence interval must be a positive number';
        result.interval = Math.round(interval);
    }
    if (rule.expires !== undefined && rule.expires !== null) {
        var expires = secondsFrom(rule.expires);
        if (!(expires > 0)) throw 'recurrence expiry date cannot be read: ' + String(rule.expires);
        result.expires = expires;
    }
    if (rule.exceptionDates !== undefined && rule.exceptionDates !== null) {
        result.exceptionDates = secondsList(rule.exceptionDates, 'exceptionDates');
    }
    var lists = ['daysInWeek', 'daysInMonth', 'daysInYear', 'weeksInMonth', 'monthsInYear'];
    for (var i = 0; i < lists.length; i++) {
        var name = lists[i];
        if (rule[name] !== undefined && rule[name] !== null) result[name] = integerList(rule[name], name);
    }
    return result;
}

// A URL relative to the creative's page is made absolute against it, so that the native side,
// which does not know the page, can load it.
function absoluteURL(url) {
    var document = global.document;
    if (!document || !document.baseURI || typeof global.URL !== 'function') return url;
    try {
        return new global.URL(url, document.baseURI).href;
    } catch (e) {
        return url;
    }
}

function sendSwitch(command, enabled) {
    var flag = booleanFrom(enabled);
    if (flag === undefined) return error(command + '() takes true or false', command);
    send(command, [['enabled', flag]]);
    return true;
}

function requireText(value, what, action) {
    if (typeof value !== 'string' || !value.length) {
        error(action + '() needs ' + what, action);
        return false;
    }
    return true;
}

// ----- the mraid object -------------------------------------------------------------------------

var mraid = {
    _vlmBridge: true,

    getVersion: function() { return VERSION; },

    addEventListener: function(event, listener) {
        if (!contains(EVENTS, event)) return error('unknown event: ' + String(event), 'addEventListener');
        if (typeof listener !== 'function') {
            return error('the listener for ' + event + ' must be a function', 'addEventListener');
        }
        var list = listeners[event] || (listeners[event] = []);
        if (!contains(list, listener)) list.push(listener);
        return true;
    },

    // Without a listener, removes every listener of the event.
    removeEventListener: function(event, listener) {
        if (!contains(EVENTS, event)) return error('unknown event: ' + String(event), 'removeEventListener');
        var list = listeners[event];
        if (!list) return true;
        if (listener === undefined || listener === null) {
            listeners[event] = [];
            return true;
        }
        for (var i = 0; i < list.length; i++) {
            if (list[i] === listener) {
                list.splice(i, 1);
                break;
            }
        }
        return true;
    },

    getState: function() { return state; },

    getPlacementType: function() { return placementType; },

    isViewable: function() { return viewable; },

    // One-part expand without a URL, two-part expand with one.
    expand: function(url) {
        if (placementType === 'interstitial') {
            return error('expand() is not available to interstitial ads', 'expand');
        }
        if (!stateIs('default', 'resized'))
            return error('expand() cannot be called in state ' + state, 'expand');
        if (url !== undefined && url !== null && url !== '') {
            if (typeof url !== 'string') return error('expand() takes the URL as a text', 'expand');
            send('expand', [['url', absoluteURL(url)]]);
        } else {
            send('expand');
        }
        return true;
    },

    close: function() {
        if (stateIs('loading', 'hidden')) return error('close() cannot be called in state ' + state, 'close');
        send('close');
        return true;
    },

    resize: function() {
        if (placementType === 'interstitial') {
            return error('resize() is not available to interstitial ads', 'resize');
        }
        if (stateIs('loading', 'hidden', 'unknown')) {
            return error('resize() cannot be called in state ' + state, 'resize');
        }
        // In the expanded state, and before any resize properties, the native side refuses the
        // resize and reports it itself.
        if (state !== 'expanded' && resizeProperties) {
            var problem = checkFits(resizeProperties) || checkCloseRegion(resizeProperties);
            if (problem) return error(problem, 'resize');
        }
        send('resize');
        return true;
    },

    open: function(url) {
        if (!requireText(url, 'a URL', 'open')) return false;
        send('open', [['url', absoluteURL(url)]]);
        return true;
    },

    useCustomClose: function(flag) {
        var value = booleanFrom(flag);
        if (value === undefined) return error('useCustomClose() takes true or false', 'useCustomClose');
        expandProperties.useCustomClose = value;
        send('useCustomClose', [['customClose', value]]);
        return true;
    },

    // Until setExpandProperties() gives a size, the maximum size: the one the native side sent,
    // or before it has (the ready event), the engine's own screen size, the best guess there is.
    getExpandProperties: function() {
        var result = copy(expandProperties);
        var size = defaultExpandSize();
        if (result.width === undefined) result.width = size.width;
        if (result.height === undefined) result.height = size.height;
        return result;
    },

    // width and height (the default is the maximum size), useCustomClose; isModal is read-only
    // and always true. Extensions: vlmBackgroundColor (six hexadecimal digits, RRGGBB) and
    // vlmBackgroundOpacity (0 to 1), the backdrop of the expanded ad.
    setExpandProperties: function(properties) {
        var action = 'setExpandProperties';
        if (!isObject(properties))
            return error('setExpandProperties() needs an object of properties', action);
        var next = copy(expandProperties);
        var names = ['width', 'height'];
        for (var i = 0; i < names.length; i++) {
            if (properties[names[i]] === undefined) continue;
            var number = numberFrom(properties[names[i]]);
            if (!finite(number) || number < 0) {
                return error('expand property ' + names[i] + ' must be a number of 0 or more', action);
            }
            next[names[i]] = Math.round(number);
        }
        if (properties.useCustomClose !== undefined) {
            next.useCustomClose = booleanFrom(properties.useCustomClose);
            if (next.useCustomClose === undefined)
                return error('useCustomClose must be true or false', action);
        }
        if (properties.vlmBackgroundColor !== undefined) {
            var color = String(properties.vlmBackgroundColor).replace(/^#/, '');
            if (!/^[0-9a-fA-F]{6}$/.test(color)) {
                return error('vlmBackgroundColor must be six hexadecimal digits (RRGGBB)', action);
            }
            next.vlmBackgroundColor = color;
        }
        if (properties.vlmBackgroundOpacity !== undefined) {
            var opacity = numberFrom(properties.vlmBackgroundOpacity);
            if (!finite(opacity) || opacity < 0 || opacity > 1) {
                return error('vlmBackgroundOpacity must be a number from 0 to 1', action);
            }
            next.vlmBackgroundOpacity = opacity;
        }
        expandProperties = next;
        var sent = mraid.getExpandProperties();
        var args = [
            ['width', Math.round(sent.width)], ['height', Math.round(sent.height)],
            ['useCustomClose', sent.useCustomClose], ['isModal', true]
        ];
        if (sent.vlmBackgroundColor !== undefined) args.push(['vlmBackgroundColor', sent.vlmBackgroundColor]);
        if (sent.vlmBackgroundOpacity !== undefined) {
            args.push(['vlmBackgroundOpacity', decimalText(sent.vlmBackgroundOpacity)]);
        }
        send('setExpandProperties', args);
        return true;
    },

    // Before setResizeProperties() succeeded: no width, height or offsets.
    getResizeProperties: function() {
        return copy(resizeProperties || {customClosePosition: 'top-right', allowOffscreen: true});
    },

    // width, height, offsetX and offsetY have no defaults and must be present in every call;
    // customClosePosition defaults to top-right and allowOffscreen to true.
    setResizeProperties: function(properties) {
        var result = checkResizeProperties(properties);
        if (typeof result === 'string') return error(result, 'setResizeProperties');
        resizeProperties = result;
        send('setResizeProperties', [
            ['width', result.width], ['height', result.height], ['offsetX', result.offsetX],
            ['offsetY', result.offsetY], ['customClosePosition', result.customClosePosition],
            ['allowOffscreen', result.allowOffscreen]
        ]);
        return true;
    },

    getOrientationProperties: function() { return copy(orientationProperties); },

    // Given properties are laid over the current ones.
    setOrientationProperties: function(properties) {
        var action = 'setOrientationProperties';
        if (!isObject(properties))
            return error('setOrientationProperties() needs an object of properties', action);
        var next = copy(orientationProperties);
        if (properties.allowOrientationChange !== undefined) {
            next.allowOrientationChange = booleanFrom(properties.allowOrientationChange);
            if (next.allowOrientationChange === undefined) {
                return error('allowOrientationChange must be true or false', action);
            }
        }
        if (properties.forceOrientation !== undefined) {
            if (!contains(FORCE_ORIENTATIONS, properties.forceOrientation)) {
                return error('forceOrientation must be one of ' + FORCE_ORIENTATIONS.join(', '), action);
            }
            next.forceOrientation = properties.forceOrientation;
        }
        orientationProperties = next;
        send(action, [
            ['allowOrientationChange', next.allowOrientationChange],
            ['forceOrientation', next.forceOrientation]
        ]);
        return true;
    },

    getCurrentPosition: function() { return copy(currentPosition); },

    getDefaultPosition: function() { return copy(defaultPosition); },

    getMaxSize: function() { return copy(maxSize); },

    getScreenSize: function() { return copy(screenSize); },

    supports: function(feature) { return FEATURES[feature] === true; },

    playVideo: function(url) {
        if (!requireText(url, 'a URL', 'playVideo')) return false;
        send('playVideo', [['url', absoluteURL(url)]]);
        return true;
    },

    storePicture: function() { return error('storePicture() is not supported', 'storePicture'); },

    createCalendarEvent: function(event) {
        var converted;
        try {
            converted = nativeCalendarEvent(event);
        } catch (problem) {
            if (typeof problem !== 'string') throw problem;
            return error(problem, 'createCalendarEvent');
        }
        send('createCalendarEvent', [['parameter', JSON.stringify(converted)]]);
        return true;
    },

    // ----- this library's extensions ----------------------------------------------------------

    // Hands a text to the host application (its ad view delegate); the host answers with
    // vlmMessage events.
    sendMessage: function(message) {
        if (!requireText(message, 'a message', 'sendMessage')) return false;
        send('sendMessage', [['message', message]]);
        return true;
    },

    // A screen capture arrives as a vlmScreenCapture event with the image as Base64 text.
    requestScreenCapture: function() {
        send('requestScreenCapture');
        return true;
    },

    // Counts a tracking pixel through the library (kept and retried when offline).
    callPixel: function(url) {
        if (!requireText(url, 'a URL', 'callPixel')) return false;
        send('callPixel', [['url', absoluteURL(url)]]);
        return true;
    },

    // Sensor switches: locationChange (latitude, longitude, accuracy), headingChange (degrees),
    // tiltChange (x, y, z in g) and shake events.
    setGPSUpdateState: function(enabled) { return sendSwitch('setGPSUpdateState', enabled); },
    setHeadingUpdateState: function(enabled) { return sendSwitch('setHeadingUpdateState', enabled); },
    setTiltUpdateState: function(enabled) { return sendSwitch('setTiltUpdateState', enabled); },
    setShakeUpdateState: function(enabled) { return sendSwitch('setShakeUpdateState', enabled); },

    // The last location, or null before the first one.
    getLocation: function() { return lastLocation ? copy(lastLocation) : null; },
    // The last heading in degrees, -1 before the first one.
    getHeading: function() { return heading; },
    getTilt: function() { return copy(tilt); },
    getShakeProperties: function() { return copy(shakeProperties); },
    // Points to pixels.
    getScale: function() { return scale; },
    // The interface orientation in degrees (0, 90, 180, 270), -1 when unknown.
    getOrientation: function() { return orientation; },

    // ----- entry points of the native side --------------------------------------------------

    fireReadyEvent: function() { fire('ready'); },

    fireStateChangeEvent: function(newState) {
        newState = contains(STATES, newState) ? newState : 'unknown';
        if (newState === state) return;
        state = newState;
        fire('stateChange', state);
    },

    firePlacementTypeEvent: function(type) { placementType = contains(PLACEMENTS, type) ? type : 'unknown'; },

    fireViewableChangeEvent: function(isViewable) {
        var value = isViewable === true || isViewable === 'true';
        if (value === viewable) return;
        viewable = value;
        fire('viewableChange', viewable);
    },

    fireSizeChangeEvent: function(width, height) {
        width = nativeNumber(width, currentPosition.width);
        height = nativeNumber(height, currentPosition.height);
        if (width === currentPosition.width && height === currentPosition.height) return;
        currentPosition.width = width;
        currentPosition.height = height;
        fire('sizeChange', width, height);
    },

    firePositionChangeEvent: function(x, y) {
        currentPosition.x = nativeNumber(x, currentPosition.x);
        currentPosition.y = nativeNumber(y, currentPosition.y);
    },

    fireDefaultPositionChangeEvent: function(x, y, width, height) {
        defaultPosition = {
            x: nativeNumber(x, defaultPosition.x),
            y: nativeNumber(y, defaultPosition.y),
            width: nativeNumber(width, defaultPosition.width),
            height: nativeNumber(height, defaultPosition.height)
        };
    },

    fireMaxSizeChangeEvent: function(width, height) {
        maxSize = {width: nativeNumber(width, maxSize.width), height: nativeNumber(height, maxSize.height)};
    },

    fireScreenSizeChangeEvent: function(width, height) {
        screenSize = {
            width: nativeNumber(width, screenSize.width),
            height: nativeNumber(height, screenSize.height)
        };
    },

    fireScaleEvent: function(value) { scale = nativeNumber(value, scale); },

    fireOrientationChangeEvent: function(angle) {
        var value = nativeNumber(angle, -1);
        if (value === orientation) return;
        orientation = value;
        fire('orientationChange', orientation);
    },

    // The native side writes an apostrophe of the message as &rsquo;.
    fireErrorEvent: function(
        message, action) { fire('error', String(message).replace(/&rsquo;/g, '\u2019'), action); },

    fireTiltChangeEvent: function(x, y, z) {
        tilt = {x: nativeNumber(x, 0), y: nativeNumber(y, 0), z: nativeNumber(z, 0)};
        fire('tiltChange', tilt.x, tilt.y, tilt.z);
    },

    fireHeadingChangeEvent: function(value) {
        heading = nativeNumber(value, heading);
        fire('headingChange', heading);
    },

    fireLocationChangeEvent: function(latitude, longitude, accuracy) {
        lastLocation = {
            lat: nativeNumber(latitude, 0),
            lon: nativeNumber(longitude, 0),
            accuracy: nativeNumber(accuracy, 0)
        };
        fire('locationChange', lastLocation.lat, lastLocation.lon, lastLocation.accuracy);
    },

    fireShakeEvent: function() { fire('shake'); },

    fireUpdateShakePropertiesEvent: function(intensity, interval) {
        shakeProperties = {
            intensity: nativeNumber(intensity, shakeProperties.intensity),
            interval: nativeNumber(interval, shakeProperties.interval)
        };
    },

    fireVLMMessageEvent: function(message) { fire('vlmMessage', String(message)); },

    fireVLMReceiveScreenCaptureEvent: function(
        base64Image) { fire('vlmScreenCapture', String(base64Image)); },

    // ----- for tests and hosts ---------------------------------------------------------------

    // Replaces how a URL reaches the native side (fn(url), one URL at a time); with no function,
    // goes back to the hidden frames.
    _setTransport: function(fn) { transport = typeof fn === 'function' ? fn : frameTransport; },

    // URLs waiting to be sent (a copy).
    _pendingCommands: function() { return queue.slice(); }
};

global.mraid = mraid;
if (typeof module === 'object' && module && module.exports) module.exports = mraid;
})(typeof window !== 'undefined' ? window : this);
