// The page as a keyboard, screen-reader or high-contrast user meets it:
// focus kept in open panels and put back after each change, announcements,
// axe-core over every screen in every language, Windows' forced colours,
// measured text contrast, and the texts that depend on language and number.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BASE } from './browser.mjs';
import { DAY, GiB, LANGS, COUNTRIES, state, signedOut, withSub, test, open, push, calls, text } from './harness.mjs';

const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return !a || a === document.body ? 'body' : a.id ? '#' + a.id : a.dataset.lang ? `lang:${a.dataset.lang}` : a.tvCode ? `country:${a.tvCode}` : a.className;
});
const inside = (page, sel) => page.evaluate((s) => document.querySelector(s).contains(document.activeElement), sel);
// Ends the panels' slides and the toast's rise at once, so that what is read
// is where it stays; the endless animations go on.
const still = (page) => page.evaluate(() => Promise.all(document.getAnimations()
  .filter((a) => a.effect && a.effect.getTiming().iterations !== Infinity).map((a) => { a.finish(); return a.finished; })));

// ---------------------------------------------------------------- keyboard

test('keyboard: an open panel takes the focus, keeps Tab and Shift+Tab inside and gives it back on Escape', async () => {
  const cases = [
    // what opens it, from which state, the panel, its first control
    ['#settingsBtn', state(), '#sheetSettings', 'pill warn'],
    ['#locBtn', state(), '#sheetCountry', '#refreshBtn'],
    ['#loginLang', signedOut(), '#sheetLang', 'lang:uz'],
  ];
  for (const [opener, st, panel, first] of cases) {
    const page = await open(st);
    await page.focus(opener);
    await page.keyboard.press('Enter');
    await still(page);
    const label = `${panel} opened by ${opener}`;
    assert.equal(await focused(page), first, label + ': focus on its first control');
    const stops = await page.evaluate((p) => tabStops(document.querySelector(p)).length, panel);
    for (const key of ['Tab', 'Shift+Tab']) {
      for (let i = 0; i < stops + 2; i++) {
        await page.keyboard.press(key);
        assert.equal(await inside(page, panel), true, `${label}: ${key} ${i + 1} left the panel for ${await focused(page)}`);
        // In sight, by scrolling the panel's list and never the page under it.
        const seen = await page.evaluate(() => {
          const r = document.activeElement.getBoundingClientRect();
          return [document.scrollingElement.scrollTop, document.body.scrollTop, r.top >= 0 && r.bottom <= innerHeight];
        });
        assert.deepEqual(seen, [0, 0, true], `${label}: ${key} ${i + 1} to ${await focused(page)}`);
      }
    }
    await page.keyboard.press('Escape');
    assert.equal(await focused(page), opener, label + ': Escape gives the focus back');
    assert.deepEqual((await calls(page)).filter((c) => c[0] !== 'tvSetLang'), [], label + ': nothing under the panel took a key');
    await page.close();
  }
});

test('keyboard: the sign-out dialog keeps the focus; Space under it connects nothing', async () => {
  const page = await open(state());
  await page.focus('#settingsBtn');
  await page.keyboard.press('Enter');
  await page.focus('#logoutBtn');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), '#dlgNo');
  for (let i = 0; i < 6; i++) {
    await page.keyboard.press('Tab');
    assert.ok(['#dlgNo', '#dlgYes'].includes(await focused(page)), `Tab ${i + 1}: ${await focused(page)}`);
  }
  assert.equal(await page.evaluate(() => document.getElementById('scrHome').inert), true, 'the main screen is inert under the dialog');
  await page.focus('#dlgNo');
  await page.keyboard.press('Space');
  assert.equal(await focused(page), '#settingsBtn', 'cancel gives the focus to what opened the settings');
  await page.keyboard.press('Enter');
  await page.focus('#logoutBtn');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), '#dlgYes');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page), [['tvLogout']]);
  await push(page, signedOut());
  assert.equal(await focused(page), '#code', 'signed out: the code field');
  await page.close();
});

test('focus after each change: the view\'s own control, never the document', async () => {
  const page = await open(signedOut());
  assert.equal(await focused(page), '#code', 'the sign-in screen starts at the code field');
  await page.keyboard.type('abcd-efgh-jklm');
  await page.keyboard.press('Enter');
  await push(page, signedOut({ busy: true }));
  assert.equal(await focused(page), '#code');
  await push(page, state());
  assert.equal(await focused(page), '#powerBtn', 'signed in: the power button');
  await page.keyboard.press('Enter');
  await push(page, state({ status: 'connecting' }));
  assert.equal(await focused(page), '#powerBtn', 'connecting: the power button keeps the focus');
  assert.equal(await page.locator('#powerBtn').getAttribute('aria-disabled'), 'true');
  await page.keyboard.press('Enter');
  await push(page, state({ status: 'on', since: 1, nowMs: 2 }));
  await page.keyboard.press('Enter');
  await push(page, state());
  assert.equal(await focused(page), '#powerBtn');
  assert.deepEqual(await calls(page), [['tvLogin', 'ABCD-EFGH-JKLM'], ['tvConnect'], ['tvDisconnect']], 'Enter on a busy power button does nothing');

  // A country chosen by keyboard: back to the location button.
  await page.focus('#locBtn');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  await page.keyboard.press('Tab');
  assert.equal(await focused(page), 'country:NL');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), '#locBtn');
  await push(page, state({ selected: 'NL' }));
  assert.equal(await focused(page), '#locBtn');

  // A language chosen in the settings keeps its row focused in the new language.
  await page.focus('#settingsBtn');
  await page.keyboard.press('Enter');
  await page.focus('#langList .lrow[data-lang="fr"]');
  await page.keyboard.press('Enter');
  assert.equal(await focused(page), 'lang:fr');
  assert.equal(await inside(page, '#langList'), true);
  await page.keyboard.press('Escape');
  assert.equal(await focused(page), '#settingsBtn');

  // The renew pill, a control of its own: gone under the focus, focus goes on.
  await push(page, state({ lang: 'fr', me: { allowed: false } }));
  await page.focus('#planPill');
  await push(page, state({ lang: 'fr' }));
  assert.equal(await focused(page), '#powerBtn');
  await page.close();

  // On the sign-in screen the language sheet closes after a choice.
  const login = await open(signedOut());
  await login.focus('#loginLang');
  await login.keyboard.press('Enter');
  await login.keyboard.press('Tab');
  await login.keyboard.press('Enter');
  assert.equal(await focused(login), '#loginLang');
  assert.equal(await text(login, '#loginBtn'), 'Войти');
  await login.close();
});

// ---------------------------------------------------------------- screen reader

test('screen reader: one announcement per state change, busy controls marked, rows and panels named', async () => {
  const page = await open(state());
  const writes = () => page.evaluate(() => { const n = window.__writes; window.__writes = 0; return n; });
  await page.evaluate(() => {
    window.__writes = 0;
    const count = () => { window.__writes++; };
    new MutationObserver(count).observe(document.getElementById('stateText'), { childList: true, characterData: true, subtree: true });
    new MutationObserver(count).observe(document.getElementById('toastText'), { childList: true, characterData: true, subtree: true });
  });
  const region = await page.locator('#stateText').evaluate((e) => e.closest('[role="status"], [aria-live="polite"]') !== null);
  assert.equal(region, true, 'the state text is a polite status region');
  for (let i = 0; i < 3; i++) await push(page, state({ status: 'on', since: 1, nowMs: 2, rx: i }));
  assert.equal(await writes(), 1, 'three pushes of "on" write it once');
  for (let i = 0; i < 3; i++) await push(page, state({ error: { code: 'quota' }, rx: i }));
  assert.equal(await writes(), 2, 'back to "off", and one error shown once');
  assert.equal(await page.locator('#toast [role="alert"]').count(), 1);

  await push(page, state({ status: 'connecting' }));
  assert.equal(await page.locator('#powerBtn').getAttribute('aria-busy'), 'true');
  await push(page, state());
  assert.equal(await page.locator('#powerBtn').getAttribute('aria-busy'), 'false');
  assert.deepEqual(await page.locator('#countryList .crow').evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-pressed'))),
    ['true', 'false', null, 'false', null, 'false'], 'the chosen country is marked for assistive technology');
  assert.equal(await page.locator('svg:not([aria-hidden="true"]):not([aria-hidden="true"] svg)').count(), 0, 'icons are hidden from it');
  assert.equal(await page.getByRole('main').count(), 1, 'the screen is the main landmark');
  for (const [sel, name] of [['#sheetSettings', 'Settings'], ['#sheetCountry', 'Choose a country'], ['#sheetLang', 'Language'], ['#dlgLogout .dlg', 'Sign out?']]) {
    assert.equal(await page.locator(sel).evaluate((e) => document.getElementById(e.getAttribute('aria-labelledby')).textContent), name, sel);
  }
  await page.close();

  const login = await open(signedOut({ busy: true, error: { code: 'bad_code' } }));
  assert.equal(await login.getByRole('button', { name: 'Sign in' }).count(), 1, 'the busy sign-in button keeps its name');
  assert.equal(await login.locator('#loginBtn').getAttribute('aria-busy'), 'true');
  const described = await login.locator('#code').evaluate((e) => e.getAttribute('aria-describedby').split(' ').map((id) => document.getElementById(id).textContent));
  assert.deepEqual(described, ['Enter the 12-character access code from your administrator', 'The code is wrong or expired']);
  assert.equal(await login.locator('#code').getAttribute('aria-invalid'), 'true');
  await login.close();
});

// Every screen and status a user can meet, as functions of the language.
const SCREENS = [
  ['sign-in', (l) => signedOut({ lang: l })],
  ['sign-in busy', (l) => signedOut({ lang: l, busy: true })],
  ['sign-in error', (l) => signedOut({ lang: l, error: { code: 'bad_code' } })],
  ['language sheet', (l) => signedOut({ lang: l }), 'sheetLang'],
  ['no account yet', (l) => state({ lang: l, me: null })],
  ['not allowed', (l) => state({ lang: l, me: { allowed: false, message: 'Obuna muddati tugagan' } })],
  ['off', (l) => state({ lang: l })],
  ['off, no country', (l) => state({ lang: l, selected: '' })],
  ['connecting', (l) => state({ lang: l, status: 'connecting' })],
  ['waiting', (l) => state({ lang: l, status: 'waiting', since: 1, nowMs: 2 })],
  ['on', (l) => state({ lang: l, status: 'on', since: 1, nowMs: 3723001, rx: 734003200, tx: 52428800 })],
  ['error', (l) => state({ lang: l, error: { code: 'tunnel', text: 'Wintun adapterini yaratib bo‘lmadi' } })],
  ['long error', (l) => state({ lang: l, error: { code: 'weird', text: 'Xato '.repeat(460) } })],
  ['countries', (l) => state({ lang: l }), 'sheetCountry'],
  ['settings', (l) => state({ lang: l, killSwitchPending: true }), 'sheetSettings'],
  ['sign-out dialog', (l) => state({ lang: l }), 'dialog'],
];

async function showScreen(page, st, panel) {
  await page.evaluate(() => { closeSheets(); hideDialog(); });
  await push(page, st);
  if (panel === 'dialog') await page.evaluate(() => showDialog());
  else if (panel) await page.evaluate((id) => openSheet(id), panel);
}

test('axe-core: no serious or critical violation on any screen, in any status, in any language', async () => {
  const axe = fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), 'node_modules/axe-core/axe.min.js'), 'utf8');
  const page = await open(signedOut());
  await page.addScriptTag({ content: axe });
  const found = [];
  const summary = [];
  for (const l of LANGS) {
    let checked = 0, minor = 0;
    for (const [name, make, panel] of SCREENS) {
      await showScreen(page, make(l), panel);
      await still(page);
      const result = await page.evaluate(() => axe.run(document, { resultTypes: ['violations'] }).then((r) => r.violations.map((v) => ({
        id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 3),
      }))));
      for (const v of result) {
        if (v.impact === 'serious' || v.impact === 'critical') found.push(`${l} / ${name}: ${v.id} (${v.impact}) at ${v.nodes.join(', ')}`);
        else minor++;
      }
      checked++;
    }
    summary.push(`${l}: ${checked} screens, ${found.filter((f) => f.startsWith(l + ' ')).length} serious or critical, ${minor} minor or moderate`);
  }
  console.log('        axe-core ' + (await page.evaluate(() => axe.version)) + ': ' + summary.join('; '));
  assert.deepEqual(found, []);
  await page.close();
});

// ---------------------------------------------------------------- forced colours

test('forced colours: panels opaque, the toggle, the selection, the buttons and the quota bar visible', async () => {
  const page = await open(state({ me: withSub({ usedBytes: 40 * GiB }) }), (p) => p.emulateMedia({ forcedColors: 'active' }));
  const look = (sel, pseudo) => page.evaluate(([s, p]) => {
    const cs = getComputedStyle(document.querySelector(s), p || null);
    return { bg: cs.backgroundColor, border: cs.borderTopWidth + ' ' + cs.borderTopStyle + ' ' + cs.borderTopColor, transform: cs.transform };
  }, [sel, pseudo]);
  const alpha = (c) => { const m = c.match(/rgba?\(([^)]+)\)/); const p = m[1].split(/[ ,/]+/).filter(Boolean); return p.length > 3 ? Number(p[3]) : 1; };
  const canvas = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await page.evaluate(() => matchMedia('(forced-colors: active)').matches), true);

  await page.evaluate(() => openSheet('sheetSettings'));
  await still(page);
  for (const sel of ['#sheetSettings', '#sheetCountry', '#sheetLang', '#dlgLogout .dlg', '#toast']) {
    assert.equal(alpha((await look(sel)).bg), 1, `${sel} is opaque`);
  }
  // Drawn, and not in the colour it lies on (a system colour may be a little translucent).
  const shown = (a, b) => a !== b && alpha(a) >= 0.5;
  const track = await look('#ksToggle'), knob = await look('#ksToggle', '::after');
  assert.ok(shown(knob.bg, track.bg), `the toggle's knob ${knob.bg} stands out of its track ${track.bg}`);
  assert.ok(!track.border.startsWith('0px'), 'the toggle has an outline');
  await push(page, state({ killSwitch: false }));
  await still(page);
  const offTrack = await look('#ksToggle');
  assert.notEqual(offTrack.bg, track.bg, 'on and off look different');
  const dot = await look('#langList .lrow.sel .radio', '::after');
  assert.ok(shown(dot.bg, canvas), `the chosen language's mark ${dot.bg} shows on ${canvas}`);
  const none = 'matrix(0, 0, 0, 0, 0, 0)';
  assert.notEqual(dot.transform, none, 'the mark is drawn');
  assert.equal((await look('#langList .lrow:not(.sel) .radio', '::after')).transform, none, 'other rows have no mark');
  assert.notEqual((await look('#langList .lrow.sel')).border, (await look('#langList .lrow:not(.sel)')).border, 'the chosen row has its own outline');
  await page.evaluate(() => openSheet('sheetCountry'));
  await still(page);
  assert.ok(shown((await look('#countryList .crow.sel .radio', '::after')).bg, canvas), 'the chosen country is marked');
  assert.ok(!(await look('#powerBtn')).border.startsWith('0px'), 'the power button keeps its shape');
  const fill = await look('#quotaBar i'), bar = await look('#quotaBar');
  assert.ok(shown(fill.bg, bar.bg), `the quota bar's fill ${fill.bg} shows on ${bar.bg}`);
  await page.close();

  const login = await open(signedOut(), (p) => p.emulateMedia({ forcedColors: 'active' }));
  const btn = await login.evaluate(() => { const cs = getComputedStyle(document.getElementById('loginBtn')); return [cs.borderTopWidth, cs.borderTopColor, getComputedStyle(document.body).backgroundColor]; });
  assert.ok(btn[0] !== '0px' && btn[1] !== btn[2], `"Sign in" keeps its shape: ${btn}`);
  await login.close();
});

// ---------------------------------------------------------------- contrast

// Contrast measured on the rendered page: the colour of each text against the
// pixels behind it, read from a screenshot with all text made transparent, at
// three places of the drifting background.
const luminance = ([r, g, b]) => {
  const c = (v) => { v /= 255; return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * c(r) + 0.7152 * c(g) + 0.0722 * c(b);
};
const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };

async function measureContrast(page, decoder, where) {
  // Each text run: its rectangles, its colour over what lies behind it (its
  // alpha applied later against the pixels), its size, and whether it counts.
  const runs = await page.evaluate(() => {
    const out = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (!n.textContent.trim()) continue;
      const el = n.parentElement;
      if (el.closest('[aria-hidden="true"], .flag, .avatar')) continue;
      const cs = getComputedStyle(el);
      if (cs.visibility !== 'visible') continue;
      let opacity = 1;
      for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
      // Controls that cannot be used now are dimmed on purpose (and exempt).
      if (opacity < 0.99 || el.closest(':disabled, [aria-disabled="true"], .sheet:not(.open), #dlgLogout:not(.show), #toast:not(.show)')) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const rects = Array.from(range.getClientRects()).filter((r) => r.width > 1 && r.height > 1 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth)
        .map((r) => [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)]);
      if (!rects.length) continue;
      // Text under a panel or the toast is not what the user reads there.
      const [l, t, r, b] = rects[0];
      const top = document.elementFromPoint((l + r) / 2, (t + b) / 2);
      if (!top || !(el === top || el.contains(top) || top.contains(el))) continue;
      const m = cs.color.match(/[\d.]+/g).map(Number);
      const size = parseFloat(cs.fontSize), bold = Number(cs.fontWeight) >= 700;
      out.push({ text: n.textContent.trim().slice(0, 40), sel: el.id ? '#' + el.id : el.className || el.tagName.toLowerCase(), color: m, rects, large: size >= 24 || (bold && size >= 18.66) });
    }
    return out;
  });
  await page.addStyleTag({ content: '* { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; caret-color: transparent !important; } ::placeholder { color: transparent !important; }' });
  const results = [];
  for (const [name, e] of where) {
    await page.evaluate((k) => {
      clearInterval(driftTimer);
      for (const [cls, x, y, s, , , reverse] of DRIFTS) {
        const t = reverse ? 1 - k : k;
        const f = (1 - Math.cos(Math.PI * t)) / 2;
        document.querySelector('.' + cls).style.transform = `translate(${x * f}px, ${y * f}px) scale(${1 + (s - 1) * f})`;
      }
    }, e);
    const png = await page.screenshot({ animations: 'disabled' });
    const worst = await decoder.evaluate(async ([data, list]) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + data;
      await img.decode();
      const c = new OffscreenCanvas(img.width, img.height);
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const px = g.getImageData(0, 0, img.width, img.height).data;
      // The lightest and the darkest pixel behind each run.
      return list.map((run) => {
        let hi = null, lo = null, hiL = -1, loL = Infinity;
        for (const [l, t, r, b] of run.rects) {
          for (let y = Math.max(0, t); y < Math.min(img.height, b); y++) {
            for (let x = Math.max(0, l); x < Math.min(img.width, r); x++) {
              const i = (y * img.width + x) * 4;
              const p = [px[i], px[i + 1], px[i + 2]];
              const v = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
              if (v > hiL) { hiL = v; hi = p; }
              if (v < loL) { loL = v; lo = p; }
            }
          }
        }
        return [hi, lo];
      });
    }, [png.toString('base64'), runs]);
    runs.forEach((run, i) => {
      const [hi, lo] = worst[i];
      if (!hi) throw new Error('no pixels behind ' + JSON.stringify(run));
      const over = (bg) => {
        const a = run.color.length > 3 ? run.color[3] : 1;
        return [ratio(run.color.slice(0, 3).map((c, k) => c * a + bg[k] * (1 - a)), bg), bg];
      };
      const [r] = [over(hi), over(lo)].sort((p, q) => p[0] - q[0])[0];
      results.push({ ...run, where: name, ratio: r });
    });
  }
  return results;
}

test('contrast: every text at least 4.5 to 1 (3 to 1 when large) against the pixels behind it', async () => {
  const decoder = await open('never');
  const where = [['drift start', 0], ['drift middle', 0.5], ['drift end', 1]];
  const screens = [
    ['sign-in', signedOut({ error: { code: 'bad_code' } })],
    ['main', state({ error: null, countries: [...COUNTRIES, { code: 'AE', name: 'BAA', available: false, allowed: true }] })],
    ['not allowed', state({ me: { allowed: false } })],
    ['countries', state(), 'sheetCountry'],
    ['settings', state({ killSwitchPending: true }), 'sheetSettings'],
    ['sign-out dialog', state(), 'dialog'],
    ['error', state({ error: { code: 'country' } })],
  ];
  const low = [];
  const lowest = new Map();
  for (const [name, st, panel] of screens) {
    const page = await open(st);
    if (panel === 'dialog') await page.evaluate(() => showDialog());
    else if (panel) await page.evaluate((id) => openSheet(id), panel);
    await still(page);
    for (const r of await measureContrast(page, decoder, where)) {
      const need = r.large ? 3 : 4.5;
      const key = `${r.sel} "${r.text}"`;
      if (!lowest.has(key) || lowest.get(key).ratio > r.ratio) lowest.set(key, { ...r, screen: name });
      if (r.ratio < need) low.push(`${name}, ${r.where}: ${key} ${r.ratio.toFixed(2)} to 1`);
    }
    await page.close();
  }
  await decoder.close();
  const report = [...lowest.entries()].sort((a, b) => a[1].ratio - b[1].ratio).slice(0, 12).map(([k, r]) => `${k} ${r.ratio.toFixed(2)}`);
  console.log('        lowest contrasts: ' + report.join('; '));
  assert.deepEqual([...new Set(low)], []);
});

// ---------------------------------------------------------------- texts

test('expired subscription: the page\'s own text in the chosen language; the renew pill is a button', async () => {
  const expired = { allowed: false, message: 'Obuna muddati tugagan', subscription: { planName: 'Pro', endsAt: Date.now() - DAY, quotaBytes: 0, usedBytes: 0, maxDevices: 3 } };
  const cases = [
    ['uz', expired, 'Obuna muddati tugagan'],
    ['en', expired, 'Your subscription has expired. Please renew'],
    ['ru', expired, 'Срок подписки истёк. Продлите её'],
    ['fr', expired, 'Votre abonnement a expiré. Veuillez le renouveler'],
    ['en', { allowed: false, message: 'Hisob bloklangan' }, 'No active subscription'],
    ['en', { allowed: false }, 'No active subscription'],
  ];
  const page = await open(state());
  for (const [l, me, want] of cases) {
    await push(page, state({ lang: l, me }));
    assert.equal(await text(page, '#planDesc'), want, `${l} ${JSON.stringify(me)}`);
  }
  await page.focus('#settingsBtn');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement.id + ' ' + document.activeElement.tagName), 'planPill BUTTON', 'the keyboard reaches the renew pill');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page), [['tvOpen', BASE]]);
  await push(page, state());
  assert.equal(await page.locator('#planPill').evaluate((e) => e.tagName), 'SPAN', 'days left is no control');
  await page.close();
});

test('toast: bounded, closed by Escape, clear of the location button', async () => {
  const page = await open(state({ error: { code: 'country' } }));
  await still(page);
  const box = (sel) => page.locator(sel).boundingBox();
  const [toast, loc] = [await box('#toast'), await box('#locBtn')];
  assert.ok(toast.y + toast.height <= loc.y, `the toast (${toast.y}..${toast.y + toast.height}) covers the location button at ${loc.y}`);
  const long = 'Xato '.repeat(460);
  await push(page, state({ error: { code: 'weird', text: long } }));
  await still(page);
  const t2 = await box('#toast'), x = await box('#toastX');
  assert.ok(t2.y >= 0 && t2.height < 200, `the toast stays small: ${JSON.stringify(t2)}`);
  assert.ok(x.y >= 0 && x.y + x.height <= 740, 'its close button is in the window');
  assert.equal(await text(page, '#toastText'), long, 'the whole text stays in the page');
  assert.equal(await page.locator('#toastText').getAttribute('tabindex'), '0', 'a text that scrolls takes the keyboard');
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#toast').evaluate((e) => e.classList.contains('show')), false);
  assert.deepEqual(await calls(page), [['tvDismiss']]);
  // Escape closes an open panel first, and the toast only then.
  await push(page, state({ error: { code: 'quota' } }));
  await page.evaluate(() => openSheet('sheetSettings'));
  await page.keyboard.press('Escape');
  assert.equal(await page.locator('#toast').evaluate((e) => e.classList.contains('show')), true);
  assert.deepEqual(await calls(page), [['tvDismiss']]);
  await page.close();
});

test('numbers: plural forms, no device limit shown when there is none, the language\'s decimal separator', async () => {
  const page = await open(state());
  const cases = [
    // language, days left, device limit, plan line, pill
    ['en', 1, 1, 'Traffic: 25.0 GB / 100 GB · 1 device', '1 day left'],
    ['en', 21, 21, 'Traffic: 25.0 GB / 100 GB · 21 devices', '21 days left'],
    ['fr', 1, 1, 'Trafic: 25,0 GB / 100 GB · 1 appareil', '1 jour restant'],
    ['fr', 2, 5, 'Trafic: 25,0 GB / 100 GB · 5 appareils', '2 jours restants'],
    ['ru', 1, 1, 'Трафик: 25,0 GB / 100 GB · Устройств: 1', 'Ещё 1 дн.'],
    ['en', 5, null, 'Traffic: 25.0 GB / 100 GB', '5 days left'],
    ['en', 5, undefined, 'Traffic: 25.0 GB / 100 GB', '5 days left'],
    ['en', 5, 0, 'Traffic: 25.0 GB / 100 GB', '5 days left'],
  ];
  for (const [l, days, devices, line, pill] of cases) {
    const sub = withSub({ endsAt: Date.now() + (days - 0.5) * DAY, maxDevices: devices });
    if (devices === undefined) delete sub.subscription.maxDevices;
    await push(page, state({ lang: l, me: sub }));
    const got = await text(page, '#planDesc');
    assert.equal(got.replace(/\u00a0|\u202f/g, ' '), line.replace(/\u00a0|\u202f/g, ' '), `${l} ${days} ${devices}`);
    assert.equal(await text(page, '#planPill'), pill);
  }
  // Latin digits in every language; the separator is the browser's for the
  // language (its Uzbek data has none of its own, so either is right there).
  const bytes = await page.evaluate(() => LANGS.map((l) => { S.lang = l; applyLang(l); return [l, fmtBytes(1536), fmtBytes(150 * 2 ** 20), fmtBytes(4096 * 2 ** 40)]; }));
  const decimal = { ru: ',', en: '.', ar: '.', zh: '.', hi: '.', fr: ',' };
  for (const [l, small, mid, big] of bytes) {
    assert.ok(l === 'uz' ? /^1[.,]5 KB$/.test(small) : small === `1${decimal[l]}5 KB`, `${l}: ${small}`);
    assert.deepEqual([mid, big], ['150 MB', '4096 TB'], l);
  }
  await page.close();
});

test('direction: texts from the backend are isolated; right-to-left names sit beside their flags', async () => {
  const RLO = '\u202e';
  const page = await open(state({ lang: 'en', userName: 'Aziza' + RLO, me: withSub({ planName: 'Pro' }) }));
  // Where a character of #planName is drawn, found by its place in the text.
  const xOf = (sel, index) => page.locator(sel).evaluate((el, i) => {
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (i < n.length) { const r = document.createRange(); r.setStart(n, i); r.setEnd(n, i + 1); return r.getBoundingClientRect().left; }
      i -= n.length;
    }
    return null;
  }, index);
  const line = await text(page, '#planName');
  const at = (s) => line.indexOf(s);
  assert.ok(await xOf('#planName', at('P')) < await xOf('#planName', at('ro')), 'the plan name reads left to right');
  assert.ok(await xOf('#planName', at('A')) < await xOf('#planName', at('·')), 'the separator follows the name');
  assert.equal(await text(page, '#avatar'), 'A');

  await push(page, state({ lang: 'uz', countries: [{ code: 'AE', name: 'الإمارات', available: true, allowed: true }], selected: 'AE' }));
  await page.evaluate(() => openSheet('sheetCountry'));
  await still(page);
  const gap = await page.locator('#countryList .crow').evaluate((row) => {
    const flag = row.querySelector('.flag').getBoundingClientRect();
    const r = document.createRange();
    r.selectNodeContents(row.querySelector('.cname'));
    return r.getBoundingClientRect().left - flag.right;
  });
  assert.ok(gap >= 0 && gap < 20, `the name starts ${gap} px after its flag`);
  const locGap = await page.locator('#locBtn').evaluate((b) => {
    const r = document.createRange();
    r.selectNodeContents(b.querySelector('#locName'));
    return r.getBoundingClientRect().left - b.querySelector('#locFlag').getBoundingClientRect().right;
  });
  assert.ok(locGap >= 0 && locGap < 20, `the location's name starts ${locGap} px after its flag`);
  await page.close();
});
