// Renders a full signed-in state with 36 countries many times in headless
// Chromium and prints the median time of one render.
//   node bench/page/render-bench.mjs [runs]
import { launch } from '../../tests/page/browser.mjs';

const runs = Number(process.argv[2]) || 1000;
const CODES = ['US', 'DE', 'NL', 'RU', 'FR', 'IT', 'AT', 'EE', 'LT', 'BG', 'HU', 'BE', 'RO', 'IE', 'LV', 'UA', 'PL', 'FI',
  'SE', 'NO', 'DK', 'CH', 'GB', 'JP', 'TR', 'KZ', 'UZ', 'SG', 'CA', 'AE', 'ES', 'CZ', 'KR', 'IN', 'HK', 'AU'];

function fullState(i, lang, listChanges) {
  const now = Date.now();
  return {
    version: '1.0.1', lang, loggedIn: true, busy: false, userName: 'Aziza Karimova',
    me: { allowed: true, subscription: { planName: 'Pro', endsAt: now + 20 * 86400000, quotaBytes: 100 * 2 ** 30, usedBytes: 37 * 2 ** 30 + i, maxDevices: 3 } },
    countries: CODES.map((code, k) => ({ code, name: 'Davlat ' + code + (listChanges ? ' ' + i : ''), available: k % 9 !== 4, allowed: k % 7 !== 3 })),
    selected: 'DE', status: 'on', since: now - 3723000, nowMs: now, rx: 734003200 + i * 1500, tx: 52428800 + i * 300,
    killSwitch: true, killSwitchPending: false, error: null,
  };
}

const env = await launch();
try {
  const page = await env.context.newPage();
  await page.addInitScript(() => { window.__mock = () => Promise.resolve(null); });
  await page.goto(env.url);
  // Steady: what a connected client gets every second (counters move, the list stays).
  // Changing: every country row differs from the previous render, the worst case.
  for (const [lang, listChanges] of [['uz', false], ['en', false], ['en', true]]) {
    const states = Array.from({ length: runs }, (_, i) => fullState(i, lang, listChanges));
    const times = await page.evaluate((list) => {
      window.tvUpdate(list[0]);
      for (let i = 0; i < 50; i++) window.tvUpdate(list[i % list.length]);   // warm-up
      const out = [];
      for (const s of list) {
        const t0 = performance.now();
        window.tvUpdate(s);
        out.push(performance.now() - t0);
      }
      return out;
    }, states);
    times.sort((a, b) => a - b);
    const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))].toFixed(3);
    console.log(`render (${lang}, 36 countries, ${listChanges ? 'list changes every time' : 'steady list'}, ${runs} runs): median ${q(0.5)} ms, p90 ${q(0.9)} ms, max ${q(1)} ms (target < 2 ms)`);
  }
} finally {
  await env.close();
}
