// What the page tests share: states to push, a fresh page per test driven
// through window.__mock in place of the native bridge, and the runner.
import path from 'node:path';
import { ROOT, launch } from './browser.mjs';

export const DAY = 86400000;
export const GiB = 2 ** 30;
export const LANGS = ['uz', 'ru', 'en', 'ar', 'zh', 'hi', 'fr'];
export const ARTIFACTS = path.join(ROOT, 'artifacts/page');

export const COUNTRIES = [
  { code: 'DE', name: 'Germaniya', available: true, allowed: true },
  { code: 'NL', name: 'Niderlandiya', available: true, allowed: true },
  { code: 'US', name: 'AQSh', available: true, allowed: false },
  { code: 'fi', name: 'Finlyandiya', available: true, allowed: true },
  { code: 'JP', name: 'Yaponiya', available: false, allowed: true },
  { code: 'br', name: 'Braziliya', available: true, allowed: true },
];

export function state(over = {}) {
  return {
    version: '1.0.1', lang: 'en', loggedIn: true, busy: false, userName: 'Aziza Karimova',
    me: { allowed: true, subscription: { planName: 'Pro', endsAt: Date.now() + 12 * DAY + 3600000, quotaBytes: 100 * GiB, usedBytes: 25 * GiB, maxDevices: 3 } },
    countries: COUNTRIES, selected: 'DE', status: 'off', since: 0, nowMs: Date.now(), rx: 0, tx: 0,
    killSwitch: true, killSwitchPending: false, error: null, ...over,
  };
}
export const signedOut = (over = {}) => state({ loggedIn: false, userName: '', me: null, countries: null, selected: '', ...over });
export const withSub = (sub) => ({ allowed: true, subscription: { planName: 'Pro', endsAt: Date.now() + 12 * DAY, quotaBytes: 100 * GiB, usedBytes: 25 * GiB, maxDevices: 3, ...sub } });

let env;
const tests = [];
export const test = (name, fn) => tests.push({ name, fn });

export async function open(init, beforeLoad) {
  const page = await env.newPage();
  if (beforeLoad) await beforeLoad(page);
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  page.requests = requests;
  await page.addInitScript((st) => {
    window.__calls = [];
    window.__mock = (name, ...args) => {
      window.__calls.push([name, ...args]);
      if (name === 'tvInit') return st === 'never' ? new Promise(() => {}) : Promise.resolve(st);
      return Promise.resolve(null);
    };
  }, init);
  await page.goto(env.url);
  if (init !== 'never') await page.waitForFunction(() => S !== null);
  return page;
}

// The page on a clock the test moves by hand: Date.now() reads exactly T0
// (plus what runFor adds) and the page's timers fire only when it moves.
export const T0 = Date.UTC(2026, 4, 1, 9, 30);
export async function openOnClock(init) {
  return open(init, async (page) => {
    await page.clock.install({ time: T0 - 60_000 });
    await page.clock.pauseAt(T0);
  });
}

export const push = (page, st) => page.evaluate((s) => window.tvUpdate(s), st);
export const calls = (page) => page.evaluate(() => window.__calls.filter((c) => c[0] !== 'tvInit'));
export const text = (page, sel) => page.locator(sel).textContent();
export const visible = (page, sel) => page.locator(sel).isVisible();
export const hasClass = (page, sel, cls) => page.locator(sel).evaluate((el, c) => el.classList.contains(c), cls);

// Runs the tests whose names match the pattern given (all without one) and
// prints "N passed, N failed" last.
export async function run(pattern) {
  const only = pattern ? new RegExp(pattern, 'i') : null;
  let passed = 0, failed = 0;
  env = await launch();
  try {
    for (const { name, fn } of tests) {
      if (only && !only.test(name)) continue;
      try {
        await fn();
        passed++;
        console.log(`ok      ${name}`);
      } catch (e) {
        failed++;
        console.log(`FAILED  ${name}\n        ${String(e && e.stack || e).split('\n').slice(0, 6).join('\n        ')}`);
      }
    }
  } finally {
    await env.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}
