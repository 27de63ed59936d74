import { describe, expect, it } from 'vitest';

import {
  atLeastOneMinute,
  decodeHotkeys,
  encodeHotkeys,
  hoverDelay,
  KeyCapture,
  keyName,
  latencyTimeoutOrDefault,
  layoutColumn,
  logMaxCount,
  logMaxSize,
} from './app-logic';

describe('key capture', () => {
  it.each([
    ['KeyA', 'A'],
    ['ArrowUp', 'UP'],
    ['Digit5', '5'],
    ['ShiftLeft', 'SHIFT'],
    ['ControlRight', 'CTRL'],
    ['MetaLeft', 'CMD'],
    ['OSRight', 'CMD'],
    ['AltLeft', 'ALT'],
    ['F5', 'F5'],
    ['Space', 'SPACE'],
    ['Numpad1', 'NUMPAD1'],
    ['Escape', 'ESCAPE'],
  ])('names %s as %s', (code, name) => expect(keyName(code)).toBe(name));

  it('keeps the order of first press, ignores repeats and unknown keys, and settles on release', () => {
    const c = new KeyCapture();
    c.down('ControlLeft');
    c.down('ShiftLeft');
    c.down('ControlLeft');
    c.down('Unidentified');
    expect(c.down('KeyK')).toEqual(['CTRL', 'SHIFT', 'K']);
    expect(c.up()).toEqual(['CTRL', 'SHIFT', 'K']);
    // Releasing the other keys changes nothing more.
    expect(c.up()).toBeNull();
    c.down('KeyB');
    expect(c.up()).toEqual(['B']);
  });
});

describe('stored hotkeys', () => {
  it('round-trips a captured combination and the literal plus key', () => {
    const map = decodeHotkeys(['open_or_close_dashboard,CTRL+PLUS']);
    expect(map.get('open_or_close_dashboard')).toEqual(['CTRL', '+']);
    map.set('toggle_tun_mode', ['CTRL', 'SHIFT', 'K']);
    expect(encodeHotkeys(map)).toEqual(['open_or_close_dashboard,CTRL+PLUS', 'toggle_tun_mode,CTRL+SHIFT+K']);
  });

  it('skips broken entries, lets a later entry win and trims parts', () => {
    const map = decodeHotkeys([
      ' ruruv_mode_rule , ALT + R ,extra',
      'bad',
      ',CTRL+A',
      'ruruv_mode_global,',
      'ruruv_mode_rule,F1',
    ]);
    expect([...map]).toEqual([['ruruv_mode_rule', ['F1']]]);
  });

  it('leaves out a function whose keys were all cleared', () => {
    const map = decodeHotkeys(['ruruv_mode_rule,ALT+R', 'ruruv_mode_direct,ALT+D']);
    map.set('ruruv_mode_rule', []);
    map.set('ruruv_mode_direct', [' ', 'ALT', '', 'D ']);
    expect(encodeHotkeys(map)).toEqual(['ruruv_mode_direct,ALT+D']);
  });
});

describe('number fields', () => {
  it.each([
    ['5001', 5000],
    ['12.4', 12],
    ['', 0],
    ['-3', 0],
    ['abc', 280],
  ])('hover delay %j stores %d', (text, v) => expect(hoverDelay(text)).toBe(v));

  it('reads log sizes, counts and minute fields with their fallbacks', () => {
    expect([logMaxSize('x'), logMaxSize('0'), logMaxSize('256')]).toEqual([128, 1, 256]);
    expect([logMaxCount('x'), logMaxCount('-2'), logMaxCount('9')]).toEqual([1, 1, 9]);
    expect([atLeastOneMinute(''), atLeastOneMinute('0'), atLeastOneMinute('x'), atLeastOneMinute('15')]).toEqual([1, 1, 1, 15]);
  });

  it('counts stored zeros as the defaults', () => {
    expect([layoutColumn(0), layoutColumn(undefined), layoutColumn(3)]).toEqual([6, 6, 3]);
    expect([latencyTimeoutOrDefault(0), latencyTimeoutOrDefault(null), latencyTimeoutOrDefault(500)]).toEqual([
      10000, 10000, 500,
    ]);
  });
});
