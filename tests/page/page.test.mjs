// Page tests: the real page in headless Chromium, driven through window.__mock
// in place of the native bridge. Each test opens a fresh page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { MARKER, BASE, assemblePage, readPage } from './browser.mjs';
import {
  DAY, GiB, LANGS, ARTIFACTS, COUNTRIES, state, signedOut, withSub, test, open, openOnClock, push, calls, text, visible, hasClass, run,
} from './harness.mjs';

// ---------------------------------------------------------------- texts

test('text table: 64 keys in the same order in all seven languages, none empty, {n} kept', async () => {
  const ctx = { window: {} };
  vm.runInNewContext(readPage().table, ctx);
  const I = ctx.window.I18N;
  assert.deepEqual(Object.keys(I), LANGS);
  const keys = Object.keys(I.en);
  assert.equal(keys.length, 64);
  const names = { uz: "O'zbekcha", ru: 'Русский', en: 'English', ar: 'العربية', zh: '中文', hi: 'हिन्दी', fr: 'Français' };
  for (const l of LANGS) {
    assert.deepEqual(Object.keys(I[l]), keys, l);
    assert.equal(I[l].name, names[l]);
    for (const k of keys) {
      assert.ok(I[l][k], `${l}.${k} empty`);
      assert.equal(I[l][k].includes('{n}'), I.en[k].includes('{n}'), `${l}.${k} {n}`);
    }
  }
  assert.equal(I.en.killswitch_hint, 'While connected, traffic can only leave through the tunnel — no IP or DNS leaks');
  assert.equal(I.en.e_key_in_use, 'This key is in use on another device. Sign out and sign in again');
});

test('assembly replaces only the first marker and keeps "$" in the table literal', async () => {
  assert.equal(assemblePage(`a${MARKER}b${MARKER}`, 'x$&y'), `ax$&yb${MARKER}`);
  const { html, page } = readPage();
  assert.equal(html.split(MARKER).length, 2, 'the page holds the marker once');
  assert.ok(!page.includes(MARKER));
  assert.ok(/<script>window\.I18N|<script>\/\/ Interface texts/.test(page), 'the table sits in the first script element');
  assert.ok(!readPage().table.includes('</script'), 'the table cannot close its script element');
});

// ---------------------------------------------------------------- screens

test('before tvInit resolves neither screen is shown', async () => {
  const page = await open('never');
  assert.equal(await visible(page, '#scrLogin'), false);
  assert.equal(await visible(page, '#scrHome'), false);
  assert.deepEqual(await page.evaluate(() => window.__calls), [['tvInit']]);
  await page.close();
});

test('signed out: the sign-in screen in the state language', async () => {
  const page = await open(signedOut());
  assert.equal(await visible(page, '#scrLogin'), true);
  assert.equal(await visible(page, '#scrHome'), false);
  assert.equal(await text(page, '#scrLogin h1'), 'Welcome');
  assert.equal(await text(page, '.tagline'), 'Tavrin VPN · Fast · Secure · Ad-free');
  assert.equal(await text(page, '#loginBtn'), 'Sign in');
  assert.equal(await page.locator('#code').getAttribute('placeholder'), 'XXXX-XXXX-XXXX');
  assert.equal(await page.locator('#code').getAttribute('maxlength'), '14');
  assert.equal(await text(page, '.getcode'), 'No code?tavrin.example');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
  await page.close();
});

test('busy while signed out: the button is disabled and shows a spinner', async () => {
  const page = await open(signedOut({ busy: true }));
  assert.equal(await page.locator('#loginBtn').isDisabled(), true);
  assert.equal(await visible(page, '#loginBtn .spin'), true);
  assert.equal(await visible(page, '#loginBtn .lbl'), false);
  await page.fill('#code', 'abcd');
  await page.press('#code', 'Enter');
  assert.deepEqual(await calls(page), [], 'no second sign-in while one is running');
  await push(page, signedOut({ busy: false }));
  assert.equal(await page.locator('#loginBtn').isDisabled(), false);
  assert.equal(await visible(page, '#loginBtn .lbl'), true);
  await page.close();
});

test('signed in without me: name, ellipsis, no pill, no bar, power disabled', async () => {
  const page = await open(state({ me: null, userName: '' }));
  assert.equal(await visible(page, '#scrHome'), true);
  assert.equal(await text(page, '#planName'), 'Tavrin');
  assert.equal(await text(page, '#planDesc'), '…');
  assert.equal(await text(page, '#avatar'), 'T');
  assert.equal(await visible(page, '#planPill'), false);
  assert.equal(await visible(page, '#quotaBar'), false);
  assert.equal(await page.locator('#powerBtn').isDisabled(), true);
  assert.equal(await text(page, '#stateSub'), '');
  await page.close();
});

test('not allowed: the message, a renew pill that opens the site, power disabled', async () => {
  const page = await open(state({ lang: 'uz', me: { allowed: false, message: 'Obuna muddati tugagan' } }));
  assert.equal(await text(page, '#planName'), 'Aziza Karimova');
  assert.equal(await text(page, '#planDesc'), 'Obuna muddati tugagan');
  assert.equal(await text(page, '#planPill'), 'Uzaytirish');
  assert.equal(await hasClass(page, '#planPill', 'warn'), true);
  assert.equal(await visible(page, '#quotaBar'), false);
  assert.equal(await page.locator('#powerBtn').isDisabled(), true);
  await page.click('#planPill');
  assert.deepEqual(await calls(page), [['tvOpen', BASE]]);
  await push(page, state({ me: { allowed: true } }));
  assert.equal(await text(page, '#planDesc'), 'No active subscription');
  assert.equal(await text(page, '#planPill'), 'Renew');
  await page.close();
});

test('with a subscription: plan line, days left, quota bar', async () => {
  const page = await open(state());
  assert.equal(await text(page, '#planName'), 'Aziza Karimova · Pro');
  assert.equal(await text(page, '#planDesc'), 'Traffic: 25.0 GB / 100 GB · 3 devices');
  assert.equal(await page.locator('#planDesc .num').count(), 2);
  assert.equal(await text(page, '#planPill'), '13 days left');
  assert.equal(await hasClass(page, '#planPill', 'warn'), false);
  assert.equal(await page.locator('#planPill').getAttribute('data-open'), null);
  assert.equal(await visible(page, '#quotaBar'), true);
  assert.equal(await page.locator('#quotaBar i').evaluate((e) => e.style.width), '25%');
  assert.equal(await text(page, '#avatar'), 'A');
  assert.equal(await page.locator('#powerBtn').isDisabled(), false);
  await push(page, state({ me: withSub({ endsAt: Date.now() + 2.5 * DAY, planName: '' }) }));
  assert.equal(await text(page, '#planName'), 'Aziza Karimova');
  assert.equal(await text(page, '#planPill'), '3 days left');
  assert.equal(await hasClass(page, '#planPill', 'warn'), true);
  await push(page, state({ me: withSub({ endsAt: Date.now() - DAY }) }));
  assert.equal(await text(page, '#planPill'), 'Expires today');
  assert.equal(await hasClass(page, '#planPill', 'warn'), true);
  await page.close();
});

test('unlimited quota hides the bar; used above quota fills it to 100%', async () => {
  const page = await open(state({ me: withSub({ quotaBytes: 0, usedBytes: 5 * 2 ** 20 }) }));
  assert.equal(await text(page, '#planDesc'), 'Traffic: 5.0 MB / Unlimited · 3 devices');
  assert.equal(await visible(page, '#quotaBar'), false);
  await push(page, state({ me: withSub({ quotaBytes: -1 }) }));
  assert.equal(await visible(page, '#quotaBar'), false);
  await push(page, state({ me: withSub({ quotaBytes: 10 * GiB, usedBytes: 12 * GiB }) }));
  assert.equal(await visible(page, '#quotaBar'), true);
  assert.equal(await page.locator('#quotaBar i').evaluate((e) => e.style.width), '100%');
  await page.close();
});

test('each status: text, colouring, power button, hint and location button', async () => {
  const page = await openOnClock(state());
  const look = () => page.evaluate(() => ({
    st: document.body.dataset.st, text: document.getElementById('stateText').textContent,
    sub: document.getElementById('stateSub').textContent, power: document.getElementById('powerBtn').getAttribute('aria-disabled') === 'true',
    label: document.getElementById('powerBtn').getAttribute('aria-label'), loc: document.getElementById('locBtn').disabled,
  }));
  assert.deepEqual(await look(), { st: '', text: 'Not protected', sub: 'Tap to connect', power: false, label: 'Connect', loc: false });
  assert.equal(await text(page, '#dur'), '00:00:00');
  await push(page, state({ status: 'connecting' }));
  assert.deepEqual(await look(), { st: 'busy', text: 'Connecting…', sub: '', power: true, label: 'Disconnect', loc: true });
  await push(page, state({ status: 'waiting', since: 5000, nowMs: 6000 }));
  assert.deepEqual(await look(), { st: 'busy', text: 'Waiting for server…', sub: '', power: false, label: 'Disconnect', loc: true });
  await push(page, state({ status: 'on', since: 1000, nowMs: 66000, rx: 1536, tx: 150 * 2 ** 20 }));
  const on = await look();
  assert.equal(on.st, 'on');
  assert.equal(on.text, 'Protected');
  assert.equal(on.sub, '00:01:05');
  assert.equal(on.power, false);
  assert.equal(await text(page, '#dur'), '00:01:05');
  assert.equal(await text(page, '#rx'), '1.5 KB');
  assert.equal(await text(page, '#tx'), '150 MB');
  await page.click('#powerBtn');
  await push(page, state({ status: 'off', busy: true }));
  assert.equal(await page.locator('#powerBtn').isDisabled(), true);
  await push(page, state({ status: 'off', selected: '' }));
  assert.deepEqual(await look(), { st: '', text: 'Not protected', sub: '', power: true, label: 'Connect', loc: false });
  await push(page, state({ status: 'off' }));
  await page.click('#powerBtn');
  assert.deepEqual(await calls(page), [['tvDisconnect'], ['tvConnect']]);
  await page.close();
});

test('timer: status "on" with since 0 keeps the time shown', async () => {
  const page = await openOnClock(state({ status: 'on', since: 10000, nowMs: 20000 }));
  assert.equal(await text(page, '#dur'), '00:00:10');
  await page.clock.runFor(5000);
  assert.equal(await text(page, '#dur'), '00:00:15');
  await push(page, state({ status: 'on', since: 0, nowMs: 99999 }));
  await page.clock.runFor(1600);
  assert.equal(await text(page, '#dur'), '00:00:15');
  assert.equal(await text(page, '#stateSub'), '00:00:15');
  assert.equal(await page.evaluate(() => tickBase), 0);
  await page.close();
});

test('timer carries the controller time over to the page clock and counts on', async () => {
  // The two clocks differ wildly here; only the controller's elapsed 3 s count.
  const page = await openOnClock(state({ status: 'on', since: 5_000_000, nowMs: 5_003_000 }));
  assert.equal(await text(page, '#dur'), '00:00:03');
  await page.clock.runFor(2000);
  assert.equal(await text(page, '#dur'), '00:00:05');
  assert.equal(await text(page, '#stateSub'), '00:00:05');
  assert.equal(await hasClass(page, '#stateSub', 'timer'), true);
  await page.close();
});

test('the background drifts by transform alone and rests when hidden or asked for less motion', async () => {
  const page = await openOnClock(state());
  // Nothing is blurred while it is drawn: such a filter over moving layers
  // is redrawn every frame.
  const blurred = await page.evaluate(() => [...document.querySelectorAll('*')]
    .filter((el) => getComputedStyle(el).filter !== 'none' || (getComputedStyle(el).backdropFilter || 'none') !== 'none')
    .map((el) => el.id || String(el.className)));
  assert.deepEqual(blurred, []);
  // An endless animation costs a frame at every step even where nothing
  // shows; at rest the main screen runs none.
  const endless = () => page.evaluate(() => document.getAnimations()
    .filter((a) => a.playState === 'running' && a.effect.getTiming().iterations === Infinity)
    .map((a) => a.animationName || String(a.effect.target.className)));
  assert.deepEqual(await endless(), []);
  await push(page, state({ status: 'connecting' }));
  assert.notDeepEqual(await endless(), [], 'the busy arc turns');
  await push(page, state());
  assert.deepEqual(await endless(), []);
  const where = () => page.evaluate(() => [...document.querySelectorAll('.blob')].map((b) => b.style.transform));
  const moves = async (ms) => { const a = await where(); await page.clock.runFor(ms); return JSON.stringify(a) !== JSON.stringify(await where()); };
  assert.equal(await moves(120000), true, 'the patches drift');
  // A step redraws all a patch covers, so steps are rare, and each is small
  // enough not to show: over twenty minutes, second by second, no patch's
  // edge moves more than a few pixels at once, and the page redraws at most
  // once every eight seconds on average.
  const placement = () => page.evaluate(() => [...document.querySelectorAll('.blob')].map((b) => {
    const m = new DOMMatrix(getComputedStyle(b).transform);
    return [m.e, m.f, m.a, b.offsetWidth / 2 - parseFloat(getComputedStyle(b, '::before').left)];
  }));
  let was = await placement(), frames = 0, widest = 0;
  for (let s = 0; s < 1200; s++) {
    await page.clock.runFor(1000);
    const now = await placement();
    if (JSON.stringify(now) !== JSON.stringify(was)) frames++;
    now.forEach(([x, y, k, r], i) => { widest = Math.max(widest, Math.hypot(x - was[i][0], y - was[i][1]) + Math.abs(k - was[i][2]) * r); });
    was = now;
  }
  assert.ok(widest <= 10, `a step moved an edge ${widest.toFixed(1)} px`);
  assert.ok(frames >= 40 && frames <= 150, `${frames} redraws in twenty minutes`);
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('resting')), true);
  assert.equal(await moves(120000), false, 'nothing moves while hidden');
  await setHidden(false);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('resting')), false);
  assert.equal(await moves(120000), true, 'the drift goes on when shown again');
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal(await moves(120000), false, 'the patches stand still for reduced motion');
  await page.close();
});

// ---------------------------------------------------------------- sign-in

test('code field: upper-cases, strips, groups and stops at 12 characters', async () => {
  const page = await open(signedOut());
  await page.locator('#code').pressSequentially('abcd efgh-ijkl');
  assert.equal(await page.inputValue('#code'), 'ABCD-EFGH-IJKL');
  await page.locator('#code').pressSequentially('mnop');
  assert.equal(await page.inputValue('#code'), 'ABCD-EFGH-IJKL');
  await page.fill('#code', '');
  await page.locator('#code').pressSequentially('ab#cé-d e');
  assert.equal(await page.inputValue('#code'), 'ABCD-E');
  await page.fill('#code', 'x1y2z3w4v5u6t7s8');
  assert.equal(await page.inputValue('#code'), 'X1Y2-Z3W4-V5U6');
  await page.fill('#code', 'abcd efgh ijkl');
  await page.click('#loginBtn');
  assert.deepEqual(await calls(page), [['tvLogin', 'ABCD-EFGH-IJKL']]);
  await page.close();
});

test('Enter on an empty field shows "Enter the code" and sends nothing', async () => {
  const page = await open(signedOut());
  await page.focus('#code');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '#loginErr'), 'Enter the code');
  await page.fill('#code', '   ');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page), []);
  await page.fill('#code', 'abcd');
  await page.keyboard.press('Enter');
  assert.deepEqual(await calls(page), [['tvLogin', 'ABCD']]);
  await page.close();
});

test('signed out: errors go to the sign-in line, never the toast', async () => {
  const page = await open(signedOut({ error: { code: 'bad_code' } }));
  assert.equal(await text(page, '#loginErr'), 'The code is wrong or expired');
  assert.equal(await visible(page, '#toast'), false);
  await page.close();
});

// ---------------------------------------------------------------- languages

test('language switching: all texts at once, right to left for Arabic, figures stay left to right', async () => {
  const page = await open(state({ status: 'on', since: 1000, nowMs: 4000, rx: 2048 }));
  await page.click('#settingsBtn');
  assert.equal(await hasClass(page, '#sheetSettings', 'open'), true);
  assert.equal(await page.locator('#langList .lrow').count(), 7);
  await page.click('#langList .lrow[data-lang="ar"]');
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ar');
  assert.equal(await text(page, '#stateText'), 'محمي');
  assert.equal(await text(page, '.stat.dn .lbl'), 'التنزيل');
  assert.equal(await page.locator('#rx').evaluate((e) => getComputedStyle(e).direction), 'ltr');
  assert.equal(await page.locator('#dur').evaluate((e) => getComputedStyle(e).direction), 'ltr');
  assert.equal(await page.locator('#stateSub').evaluate((e) => getComputedStyle(e).direction), 'ltr');
  assert.equal(await page.locator('.chev').evaluate((e) => getComputedStyle(e).transform), 'matrix(-1, 0, 0, 1, 0, 0)');
  assert.equal(await hasClass(page, '#sheetSettings', 'open'), true, 'the settings sheet stays open');
  assert.equal(await hasClass(page, '#langList .lrow[data-lang="ar"]', 'sel'), true);
  assert.deepEqual(await calls(page), [['tvSetLang', 'ar']]);
  // The held state now names Arabic, so re-rendering it does not switch back.
  await page.evaluate(() => window.tvUpdate(S));
  assert.equal(await page.evaluate(() => lang), 'ar');
  await page.click('#langList .lrow[data-lang="zh"]');
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'ltr');
  assert.equal(await page.locator('#settingsBtn').getAttribute('title'), '设置');
  assert.equal(await page.locator('#refreshBtn').getAttribute('title'), '刷新');
  await page.close();
});

test('language sheet on the sign-in screen closes after a choice; a pushed language applies', async () => {
  const page = await open(signedOut({ lang: 'uz' }));
  assert.equal(await text(page, '#scrLogin h1'), 'Xush kelibsiz');
  await page.click('#loginLang');
  assert.equal(await hasClass(page, '#sheetLang', 'open'), true);
  await page.click('#langList2 .lrow[data-lang="fr"]');
  assert.equal(await hasClass(page, '#sheetLang', 'open'), false);
  assert.equal(await text(page, '#scrLogin h1'), 'Bienvenue');
  await push(page, signedOut({ lang: 'ru' }));
  assert.equal(await text(page, '#loginBtn'), 'Войти');
  await push(page, signedOut({ lang: 'xx' }));
  assert.equal(await page.evaluate(() => lang), 'uz');
  await page.close();
});

test('texts fall back to Uzbek, then to the key; {n} is filled', async () => {
  const page = await open(state());
  const r = await page.evaluate(() => {
    delete I18N.en.soon;
    return [t('soon'), t('no_such_key'), t('days_left', 3), t('devices', 5)];
  });
  assert.deepEqual(r, ['Tez kunda', 'no_such_key', '3 days left', '5 devices']);
  await page.close();
});

// ---------------------------------------------------------------- errors

test('error texts: tunnel with text, known codes, unknown codes, generic in Uzbek', async () => {
  const page = await open(state());
  const cases = [
    [{ code: 'tunnel', text: 'adapter failed' }, 'en', "Couldn't start the VPN: adapter failed"],
    [{ code: 'tunnel' }, 'en', "Couldn't start the VPN"],
    [{ code: 'quota', text: 'ignored' }, 'en', 'Traffic limit reached'],
    [{ code: 'session' }, 'en', 'Session expired. Please sign in again'],
    [{ code: 'weird_reason' }, 'en', 'Something went wrong'],
    [{ code: 'weird_reason', text: 'Server says no' }, 'en', 'Server says no'],
    [{ code: 'generic', text: 'Xizmat vaqtincha ishlamayapti' }, 'uz', 'Xizmat vaqtincha ishlamayapti'],
    [{ code: 'generic', text: 'Xizmat vaqtincha ishlamayapti' }, 'en', 'Something went wrong'],
    [{ code: 'generic' }, 'uz', 'Nimadir xato ketdi'],
    [{ code: 'tunnel', text: 'x' }, 'ru', 'Не удалось запустить VPN: x'],
  ];
  for (const [err, l, want] of cases) {
    await push(page, state({ lang: l, error: err }));
    assert.equal(await text(page, '#toastText'), want, JSON.stringify(err) + ' ' + l);
    assert.equal(await hasClass(page, '#toast', 'show'), true);
  }
  await push(page, state({ error: null }));
  assert.equal(await hasClass(page, '#toast', 'show'), false);
  await push(page, state({ error: { code: 'network' } }));
  await page.click('#toastX');
  assert.equal(await hasClass(page, '#toast', 'show'), false);
  assert.deepEqual(await calls(page), [['tvDismiss']]);
  await page.close();
});

// ---------------------------------------------------------------- countries and flags

test('country list: usable, coming soon, not in plan, selection', async () => {
  const page = await open(state());
  await page.click('#locBtn');
  assert.equal(await hasClass(page, '#sheetCountry', 'open'), true);
  const rows = await page.locator('#countryList .crow').evaluateAll((els) => els.map((e) => ({
    name: e.querySelector('.cname').textContent, disabled: e.disabled, sel: e.classList.contains('sel'),
    tag: e.querySelector('.ctag') ? e.querySelector('.ctag').textContent : '',
  })));
  assert.deepEqual(rows, [
    { name: 'Germany', disabled: false, sel: true, tag: '' },
    { name: 'Netherlands', disabled: false, sel: false, tag: '' },
    { name: 'United States', disabled: true, sel: false, tag: 'Not in your plan' },
    { name: 'Finland', disabled: false, sel: false, tag: '' },
    { name: 'Japan', disabled: true, sel: false, tag: 'Coming soon' },
    { name: 'Brazil', disabled: false, sel: false, tag: '' },
  ]);
  // A new state moves the mark and renames rows, even though unchanged rows are reused.
  await push(page, state({ selected: 'NL', lang: 'ru' }));
  assert.deepEqual(await page.locator('#countryList .crow').evaluateAll((els) => els.map((e) => [e.classList.contains('sel'), e.querySelector('.cname').textContent])).then((r) => r.slice(0, 2)),
    [[false, 'Германия'], [true, 'Нидерланды']]);
  await push(page, state({ countries: [...COUNTRIES, COUNTRIES[0]] }));
  assert.equal(await page.locator('#countryList .crow').count(), 7, 'a repeated entry gets a row of its own');
  await push(page, state());
  // A disabled row does nothing. The event goes to the row itself: a click at
  // its coordinates could land on a neighbour while the sheet still slides in.
  await page.locator('#countryList .crow').nth(2).dispatchEvent('click');
  await page.locator('#countryList .crow').nth(1).click();
  assert.deepEqual(await calls(page), [['tvSelect', 'NL']]);
  assert.equal(await hasClass(page, '#sheetCountry', 'open'), false);
  await page.click('#locBtn');
  await page.click('#refreshBtn');
  await page.keyboard.press('Escape');
  assert.equal(await hasClass(page, '#sheetCountry', 'open'), false);
  assert.deepEqual((await calls(page)).at(-1), ['tvRefresh']);
  await page.close();
});

test('country names: Uzbek from the state, other languages from the browser', async () => {
  const page = await open(state({ lang: 'uz' }));
  assert.equal(await text(page, '#locName'), 'Germaniya');
  await push(page, state({ lang: 'ru' }));
  assert.equal(await text(page, '#locName'), 'Германия');
  await push(page, state({ lang: 'fr', countries: [{ code: 'XX', name: 'Nomaʼlum', available: true, allowed: true }], selected: 'XX' }));
  assert.equal(await text(page, '#locName'), 'Nomaʼlum');
  await page.close();
});

test('flags: drawn for the 36 codes in any case, a box with the code otherwise, "?" for none', async () => {
  const page = await open(state());
  const codes = ['US', 'DE', 'NL', 'RU', 'FR', 'IT', 'AT', 'EE', 'LT', 'BG', 'HU', 'BE', 'RO', 'IE', 'LV', 'UA', 'PL', 'FI',
    'SE', 'NO', 'DK', 'CH', 'GB', 'JP', 'TR', 'KZ', 'UZ', 'SG', 'CA', 'AE', 'ES', 'CZ', 'KR', 'IN', 'HK', 'AU'];
  const drawn = await page.evaluate((cs) => cs.map((c) => {
    const up = flagEl(c), low = flagEl(c.toLowerCase());
    document.body.append(up);
    const image = getComputedStyle(up).backgroundImage;
    up.remove();
    return up.className === 'flag f-' + c && low.className === up.className && up.textContent === '' &&
      image.startsWith('url("data:image/svg+xml,') && image.length > 200;
  }), codes);
  assert.deepEqual(drawn, codes.map(() => true));
  assert.deepEqual(await page.evaluate(() => [flagEl('br'), flagEl('xyz'), flagEl(''), flagEl(null)].map((e) => [e.className, e.textContent])),
    [['flag fb', 'BR'], ['flag fb', 'XY'], ['flag fb', '?'], ['flag fb', '?']]);
  await push(page, state({ selected: 'br' }));
  assert.equal(await text(page, '#locFlag'), 'BR');
  await push(page, state({ selected: '' }));
  assert.equal(await text(page, '#locFlag'), '?');
  assert.equal(await text(page, '#locName'), 'Choose a country');
  await page.close();
});

// ---------------------------------------------------------------- formatting

test('fmtBytes and fmtDur', async () => {
  const page = await open(state());
  const bytes = [[undefined, '0 B'], [null, '0 B'], [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1048576, '1.0 MB'], [150 * 2 ** 20, '150 MB'], [99.94 * 2 ** 30, '99.9 GB'], [5 * 2 ** 40, '5.0 TB'], [4096 * 2 ** 40, '4096 TB']];
  const durs = [[0, '00:00:00'], [-5, '00:00:00'], [59.9, '00:00:59'], [3723, '01:02:03'], [360000, '100:00:00'], [undefined, '00:00:00']];
  const got = await page.evaluate(([b, d]) => [b.map(([v]) => fmtBytes(v)), d.map(([v]) => fmtDur(v))], [bytes, durs]);
  assert.deepEqual(got, [bytes.map((x) => x[1]), durs.map((x) => x[1])]);
  await page.close();
});

// ---------------------------------------------------------------- safety

test('texts from the state that hold markup show as text', async () => {
  const evil = '<img src=x onerror="window.__pwned=1"><b>Bob</b>';
  const page = await open(state({
    userName: evil,
    me: withSub({ planName: evil }),
    countries: [{ code: 'DE', name: evil, available: true, allowed: true }],
    lang: 'uz',
    error: { code: 'weird', text: evil },
  }));
  assert.equal(await text(page, '#userName2'), evil);
  assert.equal(await text(page, '#planName'), evil + ' · ' + evil);
  assert.equal(await text(page, '#locName'), evil);
  assert.equal(await text(page, '#toastText'), evil);
  assert.equal(await text(page, '#avatar'), '<');
  await push(page, state({ lang: 'uz', me: { allowed: false, message: evil } }));
  assert.equal(await text(page, '#planDesc'), evil);
  await push(page, signedOut({ error: { code: 'x', text: evil } }));
  assert.equal(await text(page, '#loginErr'), evil);
  assert.equal(await page.locator('img, b:not(.tagline b):not(.wordmark b):not(.foot b)').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  await page.close();
});

test('the page asks the network for nothing and carries a closed Content-Security-Policy', async () => {
  const page = await open(state());
  await page.click('#settingsBtn');
  const csp = await page.locator('meta[http-equiv="Content-Security-Policy"]').getAttribute('content');
  assert.match(csp, /default-src 'none'/);
  assert.deepEqual(page.requests.filter((u) => !u.startsWith('file://')), []);
  const blocked = await page.evaluate(async () => {
    try { await fetch('http://127.0.0.1:9/x'); return false; } catch (e) { return true; }
  });
  assert.equal(blocked, true);
  await page.close();
});

// ---------------------------------------------------------------- settings and actions

test('settings: account row, kill switch, site links, sign-out dialog', async () => {
  const page = await open(state({ killSwitchPending: true }));
  await page.click('#settingsBtn');
  assert.equal(await text(page, '#userName2'), 'Aziza Karimova');
  assert.equal(await text(page, '#ver'), '1.0.1');
  assert.equal(await visible(page, '#ksNote'), true);
  assert.equal(await hasClass(page, '#ksToggle', 'on'), true);
  await page.click('#ksRow');
  await page.click('#sheetSettings [data-open].srow');
  await page.click('#sheetSettings .pill');
  await page.click('#logoutBtn');
  assert.equal(await hasClass(page, '#sheetSettings', 'open'), false);
  assert.equal(await visible(page, '#dlgLogout .dlg'), true);
  await page.click('#dlgNo');
  assert.equal(await hasClass(page, '#dlgLogout', 'show'), false);
  await page.click('#settingsBtn');
  await page.click('#logoutBtn');
  await page.click('#dlgYes');
  assert.equal(await hasClass(page, '#dlgLogout', 'show'), false);
  assert.deepEqual(await calls(page), [['tvSetKillSwitch', false], ['tvOpen', BASE], ['tvOpen', BASE], ['tvLogout']]);
  await push(page, state({ killSwitch: false, killSwitchPending: false }));
  assert.equal(await hasClass(page, '#ksToggle', 'on'), false);
  assert.equal(await page.locator('#ksNote').isVisible(), false);
  await page.click('#settingsBtn');
  await page.click('#scrim', { position: { x: 200, y: 30 } });
  assert.equal(await hasClass(page, '#sheetSettings', 'open'), false);
  await page.click('#settingsBtn');
  await push(page, signedOut());
  assert.equal(await hasClass(page, '#sheetSettings', 'open'), false, 'signing out closes the sheets');
  await page.close();
});

// ---------------------------------------------------------------- screenshots

test('screenshots of the main screens in every language', async () => {
  fs.rmSync(ARTIFACTS, { recursive: true, force: true });
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const page = await open(signedOut());
  const shot = (name) => page.screenshot({ path: path.join(ARTIFACTS, name + '.png'), animations: 'disabled' });
  const countries = ['UZ', 'DE', 'NL', 'FI', 'SE', 'US', 'GB', 'TR', 'KZ', 'JP', 'SG', 'AE', 'KR', 'CA', 'AU', 'br'].map((code, i) => ({
    code, name: code, available: i !== 13, allowed: i !== 5,
  }));
  for (const l of LANGS) {
    await page.evaluate(() => { closeSheets(); hideDialog(); });
    await push(page, signedOut({ lang: l }));
    await page.fill('#code', 'k7q2m9x4');
    await page.dispatchEvent('#code', 'input');
    await shot(`${l}-1-login`);
    await page.fill('#code', '');
    await push(page, state({ lang: l, countries, selected: 'DE', me: withSub({ endsAt: Date.now() + 23.5 * DAY, usedBytes: 37.4 * GiB }) }));
    await shot(`${l}-2-home-off`);
    await push(page, state({ lang: l, countries, selected: 'NL', status: 'on', since: 1, nowMs: 1 + 3723000, rx: 734003200, tx: 52428800,
      me: withSub({ endsAt: Date.now() + 2.2 * DAY, usedBytes: 91 * GiB }) }));
    await shot(`${l}-3-home-on`);
    await page.evaluate(() => openSheet('sheetCountry'));
    await shot(`${l}-4-countries`);
    await page.evaluate(() => openSheet('sheetSettings'));
    await shot(`${l}-5-settings`);
    if (l !== 'en' && l !== 'ar') continue;
    await page.evaluate(() => closeSheets());
    await push(page, state({ lang: l, countries, selected: 'FI', status: 'connecting', me: { allowed: false, message: '' } }));
    await shot(`${l}-6-connecting`);
    await push(page, state({ lang: l, countries, selected: 'DE', error: { code: 'tunnel', text: 'Wintun adapterini yaratib bo‘lmadi' } }));
    await shot(`${l}-7-error`);
    await page.evaluate(() => showDialog());
    await shot(`${l}-8-signout`);
  }
  await page.close();
  assert.equal(fs.readdirSync(ARTIFACTS).filter((f) => f.endsWith('.png')).length >= LANGS.length * 5 + 6, true);
});


// The tests of the page's use by keyboard, screen reader and high contrast.
await import('./access.test.mjs');
await run(process.argv[2]);
