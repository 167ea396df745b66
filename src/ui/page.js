'use strict';
// Page logic. The page keeps no state of its own beyond what it shows: every
// state arrives whole from the native side and is rendered whole. Texts that
// come from the state are only ever set as text, never parsed as markup.

const LANGS = ['uz', 'ru', 'en', 'ar', 'zh', 'hi', 'fr'];
const I18 = window.I18N || {};
let S = null;
let lang = 'uz';
let L = I18.uz || {};
let tickBase = 0;

const $ = (id) => document.getElementById(id);
const BASE = document.querySelector('[data-open]').getAttribute('data-open');
const HOST = BASE.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').replace(/[/?#].*$/, '');
const NATIVE = typeof window.tvInit === 'function';

function call(name, ...args) {
  if (NATIVE) {
    const f = window[name];
    return typeof f === 'function' ? f(...args) : undefined;
  }
  if (typeof window.__mock === 'function') return window.__mock(name, ...args);
  return undefined;
}

// Actions never wait for their promise: their effect arrives with the next state.
function send(name, ...args) {
  try {
    const p = call(name, ...args);
    if (p && typeof p.then === 'function') p.then(null, () => {});
  } catch (e) { /* a missing or failing binding leaves the page as it is */ }
}

// The language's own rules for numbers, looked up once per language: a
// counted text takes its "_one" form where the language says the number is
// singular, and a decimal figure the language's separator (with Latin digits,
// which the page's figures always use).
const numbers = {};
function numbersOf(code) {
  let n = numbers[code];
  if (!n) {
    n = numbers[code] = { plural: null, decimal: '.', forms: new Map() };
    try { n.plural = new Intl.PluralRules(code); } catch (e) { n.plural = null; }
    try {
      const part = new Intl.NumberFormat(code, { numberingSystem: 'latn' }).formatToParts(1.5).find((p) => p.type === 'decimal');
      if (part) n.decimal = part.value;
    } catch (e) { /* the point, then */ }
  }
  return n;
}

// A number's plural category, remembered: pushes ask for the same few numbers
// every second.
function pluralOf(n) {
  const num = numbersOf(lang);
  let form = num.forms.get(n);
  if (form === undefined) {
    form = num.plural ? num.plural.select(n) : 'other';
    if (num.forms.size < 1000) num.forms.set(n, form);
  }
  return form;
}

function t(key, n) {
  if (typeof n === 'number' && L[key + '_one'] && pluralOf(n) === 'one') key += '_one';
  let s = L[key];
  if (!s) s = I18.uz && I18.uz[key];
  if (!s) s = key;
  return n === undefined ? s : s.replace('{n}', String(n));
}

function fmtBytes(v) {
  const n = Number(v) || 0;
  if (n < 1024) return n + ' B';
  const units = ['KB', 'MB', 'GB', 'TB'];
  let x = n / 1024, i = 0;
  while (x >= 1024 && i < units.length - 1) { x /= 1024; i++; }
  if (x >= 100) return x.toFixed(0) + ' ' + units[i];
  const decimal = numbersOf(lang).decimal;
  const one = x.toFixed(1);
  return (decimal === '.' ? one : one.replace('.', decimal)) + ' ' + units[i];
}

function fmtDur(sec) {
  let s = Math.floor(Number(sec) || 0);
  if (s < 0) s = 0;
  const two = (v) => (v < 10 ? '0' : '') + v;
  return two(Math.floor(s / 3600)) + ':' + two(Math.floor(s / 60) % 60) + ':' + two(s % 60);
}

function errText(e) {
  if (!e) return '';
  const code = String(e.code || '');
  const text = e.text ? String(e.text) : '';
  if (code === 'tunnel' && text) return t('e_tunnel') + ': ' + text;
  const key = 'e_' + code;
  if (Object.prototype.hasOwnProperty.call(L, key) && L[key]) {
    // The backend writes its messages in Uzbek, so they beat the generic text there.
    if (code === 'generic' && text && lang === 'uz') return text;
    return t(key);
  }
  return text || t('e_generic');
}

// Region names come from the browser in the page's language; the backend's
// names are Uzbek. Both look-ups are cached because every push rebuilds the list.
const regionNames = {};
function countryName(c) {
  const own = c && c.name != null ? String(c.name) : '';
  if (lang === 'uz' || !c) return own;
  const code = String(c.code || '').toUpperCase();
  let cache = regionNames[lang];
  if (!cache) {
    cache = regionNames[lang] = { dn: null, names: new Map() };
    try { cache.dn = new Intl.DisplayNames([lang], { type: 'region' }); } catch (e) { cache.dn = null; }
  }
  if (cache.names.has(code)) return cache.names.get(code) || own;
  let name = '';
  try { name = cache.dn ? cache.dn.of(code) || '' : ''; } catch (e) { name = ''; }
  if (name === code) name = '';
  cache.names.set(code, name);
  return name || own;
}

// Flags: small drawings on a 30 by 20 grid, built once and cloned per use.
const FLAGS = (() => {
  const R = (x, y, w, h, c) => `<rect x="${x}" y="${y}" width="${w}" height="${h}" fill="${c}"/>`;
  const C = (x, y, r, c) => `<circle cx="${x}" cy="${y}" r="${r}" fill="${c}"/>`;
  const H = (...c) => c.map((col, i) => R(0, (i * 20 / c.length).toFixed(3), 30, (20 / c.length + .05).toFixed(3), col)).join('');
  const V = (...c) => c.map((col, i) => R((i * 30 / c.length).toFixed(3), 0, (30 / c.length + .05).toFixed(3), 20, col)).join('');
  const NORDIC = (bg, cross, inner) => R(0, 0, 30, 20, bg) + R(8, 0, 5, 20, cross) + R(0, 7.5, 30, 5, cross) +
    (inner ? R(9.25, 0, 2.5, 20, inner) + R(0, 8.75, 30, 2.5, inner) : '');
  const STAR = (cx, cy, r, c) => {
    const p = [];
    for (let i = 0; i < 10; i++) {
      const a = Math.PI / 5 * i - Math.PI / 2, rr = i % 2 ? r * .4 : r;
      p.push((cx + rr * Math.cos(a)).toFixed(2) + ',' + (cy + rr * Math.sin(a)).toFixed(2));
    }
    return `<polygon points="${p.join(' ')}" fill="${c}"/>`;
  };
  const UNION = R(0, 0, 30, 20, '#012169') +
    '<path d="M0 0 30 20M30 0 0 20" stroke="#fff" stroke-width="4"/>' +
    '<path d="M0 0 30 20M30 0 0 20" stroke="#C8102E" stroke-width="1.4"/>' +
    R(12, 0, 6, 20, '#fff') + R(0, 7, 30, 6, '#fff') + R(13.2, 0, 3.6, 20, '#C8102E') + R(0, 8.2, 30, 3.6, '#C8102E');
  let us = R(0, 0, 30, 20, '#fff');
  for (let i = 0; i < 13; i += 2) us += R(0, (i * 20 / 13).toFixed(3), 30, (20 / 13).toFixed(3), '#B22234');
  us += R(0, 0, 12.5, (7 * 20 / 13).toFixed(3), '#3C3B6E');
  for (let r = 0; r < 5; r++) for (let k = 0; k < 5 - r % 2; k++) us += C(1.4 + k * 2.4 + (r % 2) * 1.2, 1.25 + r * 2.07, .48, '#fff');
  const trigram = (x, y, a) => `<g transform="translate(${x} ${y}) rotate(${a})" fill="#1A1A1A">` +
    R(-1.8, -1.45, 3.6, .65, '#1A1A1A') + R(-1.8, -.32, 3.6, .65, '#1A1A1A') + R(-1.8, .8, 3.6, .65, '#1A1A1A') + '</g>';
  const leaf = 'M0 -5 1.1 -2.9 2.4 -3.5 2 -.9 3.9 -2.6 4.3 -1.6 5.5 -1.9 4.8 .2 5.6 .7 2.8 3 3.2 4 .4 3.6 .4 6 -.4 6 -.4 3.6 -3.2 4 -2.8 3 -5.6 .7 -4.8 .2 -5.5 -1.9 -4.3 -1.6 -3.9 -2.6 -2 -.9 -2.4 -3.5 -1.1 -2.9Z';
  let hk = R(0, 0, 30, 20, '#DE2910');
  for (let i = 0; i < 5; i++) {
    hk += `<path d="M15 10C12.6 8.6 12.5 5.2 14.9 3.6 14.4 5.6 16.4 7.4 15 10Z" fill="#fff" transform="rotate(${i * 72} 15 10)"/>`;
  }
  let sg = R(0, 0, 30, 10, '#EF3340') + R(0, 10, 30, 10, '#fff') + C(6.2, 5, 3.4, '#fff') + C(7.5, 5, 3.1, '#EF3340');
  for (let i = 0; i < 5; i++) {
    const a = Math.PI * 2 / 5 * i - Math.PI / 2;
    sg += STAR(9.6 + 1.75 * Math.cos(a), 5 + 1.75 * Math.sin(a), .62, '#fff');
  }
  const uzStars = [[11, 1.5], [12.4, 1.5], [13.8, 1.5], [9.6, 3.3], [11, 3.3], [12.4, 3.3], [13.8, 3.3], [8.2, 5.1], [9.6, 5.1], [11, 5.1], [12.4, 5.1], [13.8, 5.1]];
  const raw = {
    US: us,
    DE: H('#000', '#DD0000', '#FFCE00'),
    NL: H('#AE1C28', '#fff', '#21468B'),
    RU: H('#fff', '#0039A6', '#D52B1E'),
    FR: V('#0055A4', '#fff', '#EF4135'),
    IT: V('#009246', '#fff', '#CE2B37'),
    AT: H('#ED2939', '#fff', '#ED2939'),
    EE: H('#0072CE', '#000', '#fff'),
    LT: H('#FDB913', '#006A44', '#C1272D'),
    BG: H('#fff', '#00966E', '#D62612'),
    HU: H('#CE2939', '#fff', '#477050'),
    BE: V('#000', '#FAE042', '#ED2939'),
    RO: V('#002B7F', '#FCD116', '#CE1126'),
    IE: V('#169B62', '#fff', '#FF883E'),
    LV: R(0, 0, 30, 20, '#9E3039') + R(0, 8, 30, 4, '#fff'),
    UA: H('#0057B7', '#FFD700'),
    PL: H('#fff', '#DC143C'),
    FI: NORDIC('#fff', '#002F6C'),
    SE: NORDIC('#006AA7', '#FECC02'),
    NO: NORDIC('#BA0C2F', '#fff', '#00205B'),
    DK: NORDIC('#C8102E', '#fff'),
    CH: R(0, 0, 30, 20, '#DA291C') + R(13, 4, 4, 12, '#fff') + R(9, 8, 12, 4, '#fff'),
    GB: UNION,
    JP: R(0, 0, 30, 20, '#fff') + C(15, 10, 6, '#BC002D'),
    TR: R(0, 0, 30, 20, '#E30A17') + C(11.5, 10, 5, '#fff') + C(12.8, 10, 4, '#E30A17') + STAR(18, 10, 2.5, '#fff'),
    KZ: R(0, 0, 30, 20, '#00AFCA') + C(15, 8.6, 3, '#FEC50C') +
      '<circle cx="15" cy="8.6" r="4.6" fill="none" stroke="#FEC50C" stroke-width="1.5" stroke-dasharray=".9 .65"/>' +
      '<path d="M9.5 14.6Q15 11.6 20.5 14.6" fill="none" stroke="#FEC50C" stroke-width="1.1"/>' +
      '<path d="M2.4 1V19" stroke="#FEC50C" stroke-width="1.5" stroke-dasharray="1.3 .8"/>',
    UZ: R(0, 0, 30, 6.7, '#0099B5') + R(0, 6.6, 30, .75, '#CE1126') + R(0, 7.3, 30, 5.4, '#fff') + R(0, 12.65, 30, .75, '#CE1126') +
      R(0, 13.3, 30, 6.7, '#1EB53A') + C(4.4, 3.4, 2.3, '#fff') + C(5.3, 3.4, 2.05, '#0099B5') + uzStars.map(([x, y]) => C(x, y, .42, '#fff')).join(''),
    SG: sg,
    CA: V('#D52B1E', '#fff', '#fff', '#D52B1E') + `<path d="${leaf}" fill="#D52B1E" transform="translate(15 9.6) scale(.78)"/>`,
    AE: H('#00732F', '#fff', '#000') + R(0, 0, 7.5, 20, '#E21C21'),
    ES: H('#AA151B', '#F1BF00', '#F1BF00', '#AA151B') + '<rect x="7" y="7" width="3.6" height="5" rx="1.3" fill="#AD1519"/>' +
      '<rect x="7.9" y="8" width="1.8" height="2.8" rx=".6" fill="#F1BF00" opacity=".85"/>',
    CZ: H('#fff', '#D7141A') + '<path d="M0 0 15 10 0 20Z" fill="#11457E"/>',
    KR: R(0, 0, 30, 20, '#fff') + '<g transform="rotate(33.7 15 10)">' + C(15, 10, 5, '#0047A0') +
      '<path d="M10 10A5 5 0 0 1 20 10Z" fill="#CD2E3A"/>' + C(12.5, 10, 2.5, '#CD2E3A') + C(17.5, 10, 2.5, '#0047A0') + '</g>' +
      trigram(7.4, 4.9, -56.3) + trigram(22.6, 4.9, 56.3) + trigram(7.4, 15.1, 56.3) + trigram(22.6, 15.1, -56.3),
    IN: H('#FF9933', '#fff', '#138808') + '<circle cx="15" cy="10" r="2.3" fill="none" stroke="#000080" stroke-width=".55"/>' +
      '<circle cx="15" cy="10" r="1.5" fill="none" stroke="#000080" stroke-width="1.2" stroke-dasharray=".18 .21"/>' + C(15, 10, .5, '#000080'),
    HK: hk,
    AU: R(0, 0, 30, 20, '#012169') + `<svg width="15" height="10" viewBox="0 0 30 20">${UNION}</svg>` + STAR(7.5, 15, 2.4, '#fff') +
      STAR(22.5, 16.6, 1.25, '#fff') + STAR(22.5, 4, 1.25, '#fff') + STAR(18.4, 9.2, 1.2, '#fff') + STAR(26.3, 8, 1.2, '#fff') + STAR(24.4, 12, .7, '#fff')
  };
  // Each drawing becomes a style rule with the SVG as its background image, so
  // a flag in a row is one plain element rather than a tree of SVG nodes.
  const rules = Object.keys(raw).map((code) => {
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 30 20" preserveAspectRatio="xMidYMid slice">${raw[code]}</svg>`;
    return `.flag.f-${code}{background-image:url("data:image/svg+xml,${encodeURIComponent(svg)}")}`;
  });
  const sheet = document.createElement('style');
  sheet.textContent = rules.join('\n');
  document.head.append(sheet);
  return new Set(Object.keys(raw));
})();

function flagEl(code) {
  const c = String(code == null ? '' : code).toUpperCase();
  const box = document.createElement('span');
  if (FLAGS.has(c)) {
    box.className = 'flag f-' + c;
    return box;
  }
  box.className = 'flag fb';
  box.textContent = c ? c.slice(0, 2) : '?';
  box.setAttribute('aria-hidden', 'true');   // the name beside it says it
  return box;
}

function show(el, on) { el.classList.toggle('on', on); }

// Writes a text only when it changes: live regions announce every write, and
// pushes repeat the same state every second while connected.
function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}

// Writes an attribute only when it changes: most pushes change nothing.
function setAttr(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

// A control that must keep the focus while it cannot be used (the power and
// sign-in buttons change under the finger that pressed them) is marked
// disabled for assistive technology rather than taken out of the focus order.
function setOff(el, off) {
  if (off) el.setAttribute('aria-disabled', 'true');
  else el.removeAttribute('aria-disabled');
}
const isOff = (el) => el.getAttribute('aria-disabled') === 'true';

// Focus. An open sheet or the dialog is modal: focus moves into it and stays
// there, the screens under it are inert, and when it closes focus goes back to
// the control that opened it. After a change that takes the focused control
// away, focus goes to the view's own control (the power button, the code field).
let modal = null;
let opener = null;

const focusable = (el) => !!el && el !== document.body && el.isConnected && !el.disabled && !el.closest('[inert]');

function tabStops(root) {
  return Array.from(root.querySelectorAll('button, input, [tabindex="0"]'))
    .filter((el) => !el.disabled && el.getClientRects().length > 0);
}

function viewFocus() {
  if (modal) return tabStops(modal)[0] || null;
  return S && S.loggedIn ? $('powerBtn') : $('code');
}

// Focus never scrolls: a panel still sliding in lies outside the window.
function focusOn(el) {
  if (el && el !== document.activeElement) el.focus({ preventScroll: true });
}

// Scrolls a sheet's list, and nothing else, to show its focused row.
function reveal(el) {
  const box = el.closest('.sheetbody');
  if (!box) return;
  const r = el.getBoundingClientRect(), b = box.getBoundingClientRect();
  if (r.top < b.top) box.scrollTop -= b.top - r.top + 8;
  else if (r.bottom > b.bottom) box.scrollTop += r.bottom - b.bottom + 8;
}

function enterModal(el) {
  const from = document.activeElement;
  // From one panel to the next (settings to the sign-out dialog), focus goes
  // back in the end to what opened the first.
  if (!(modal && modal.contains(from))) opener = focusable(from) ? from : null;
  modal = el;
  el.inert = false;
  $('scrLogin').inert = true;
  $('scrHome').inert = true;
  focusOn(tabStops(el)[0]);
}

function leaveModal(el) {
  const inside = el.contains(document.activeElement) || document.activeElement === document.body;
  el.inert = true;
  if (modal !== el) return;
  modal = null;
  $('scrLogin').inert = false;
  $('scrHome').inert = false;
  const back = opener;
  opener = null;
  if (inside) focusOn(focusable(back) ? back : viewFocus());
}

function openSheet(id) {
  $('scrim').classList.add('show');
  for (const s of document.querySelectorAll('.sheet')) {
    if (s.id !== id && s.classList.contains('open')) { s.classList.remove('open'); s.inert = true; }
  }
  $(id).classList.add('open');
  enterModal($(id));
}

function closeSheets() {
  $('scrim').classList.remove('show');
  for (const s of document.querySelectorAll('.sheet')) {
    if (!s.classList.contains('open')) continue;
    s.classList.remove('open');
    leaveModal(s);
  }
}

function showDialog() {
  $('dlgLogout').classList.add('show');
  enterModal($('dlgLogout'));
}

function hideDialog() {
  const d = $('dlgLogout');
  if (!d.classList.contains('show')) return;
  d.classList.remove('show');
  leaveModal(d);
}

// The toast sits just above the location button, the control that mends the
// most common error, and keeps a text too long for it scrollable by keyboard.
function showToast(text) {
  const toast = $('toast'), box = $('toastText');
  const fresh = !toast.classList.contains('show') || box.textContent !== text;
  if (!fresh) return;
  // Shown first and then written, so that the alert is read out.
  toast.inert = false;
  toast.classList.add('show');
  setText(box, text);
  placeToast();
  if (box.scrollHeight > box.clientHeight) box.tabIndex = 0;
  else box.removeAttribute('tabindex');
}

function placeToast() {
  const toast = $('toast');
  if (!toast.classList.contains('show')) return;
  // Where the button lies in the layout, not where the screen's slide-in
  // draws it at this moment.
  let top = 0;
  for (let el = $('locBtn'); el && el !== document.body; el = el.offsetParent) top += el.offsetTop;
  toast.style.bottom = top > 0 ? (document.body.clientHeight - top + 10) + 'px' : '';
}

function hideToast() {
  const toast = $('toast');
  if (!toast.classList.contains('show')) return;
  const inside = toast.contains(document.activeElement);
  toast.classList.remove('show');
  toast.inert = true;
  if (inside) focusOn(viewFocus());
}

function applyLang(code) {
  const c = LANGS.includes(code) ? code : 'uz';
  lang = c;
  L = I18[c] || {};
  document.documentElement.lang = c;
  document.documentElement.dir = c === 'ar' ? 'rtl' : 'ltr';
  for (const el of document.querySelectorAll('[data-t]')) el.textContent = t(el.getAttribute('data-t'));
  for (const [id, key] of [['settingsBtn', 'settings'], ['refreshBtn', 'refresh'], ['loginLang', 'language']]) {
    $(id).title = t(key);
    $(id).setAttribute('aria-label', t(key));
  }
  $('code').setAttribute('aria-label', t('code_label'));
  $('toastX').setAttribute('aria-label', t('close'));
  $('loginBtn').setAttribute('aria-label', t('login_btn'));
  renderLangs();
  if (S) render(S);
}

function renderLangs() {
  const was = document.activeElement;
  const keep = was && was.classList.contains('lrow') ? [was.parentElement.id, was.dataset.lang] : null;
  for (const id of ['langList', 'langList2']) {
    const frag = document.createDocumentFragment();
    for (const c of LANGS) {
      const row = document.createElement('button');
      row.type = 'button';
      row.className = 'lrow' + (c === lang ? ' sel' : '');
      row.dataset.lang = c;
      row.setAttribute('aria-pressed', String(c === lang));
      const mark = document.createElement('span');
      mark.className = 'radio';
      const name = document.createElement('span');
      name.className = 'lname';
      name.lang = c;
      name.textContent = (I18[c] && I18[c].name) || c;
      row.append(mark, name);
      frag.append(row);
    }
    $(id).replaceChildren(frag);
  }
  if (keep) focusOn($(keep[0]).querySelector(`[data-lang="${keep[1]}"]`));
}

function chooseLang(code, closes) {
  send('tvSetLang', code);
  if (S) S.lang = code;
  applyLang(code);
  if (closes) closeSheets();
}

function ltr(text) {
  const s = document.createElement('span');
  s.className = 'num';
  s.textContent = text;
  return s;
}

// A text from the backend, isolated so that its direction (or a direction
// control inside it) cannot reorder the page's own text around it.
function bdi(text) {
  const b = document.createElement('bdi');
  b.textContent = text;
  return b;
}

// The account line: the display name and the plan, each isolated, drawn anew
// only when either changes (pushes repeat them every second).
function setPlanName(display, plan) {
  const el = $('planName');
  const key = display + '\n' + plan;
  if (el.tvKey === key) return;
  el.tvKey = key;
  el.replaceChildren(...(plan ? [bdi(display), ' · ', bdi(plan)] : [bdi(display)]));
}

// The pill is a button only while it does something (renew), so the keyboard
// reaches it then and passes it by otherwise.
function pillAs(tag) {
  let pill = $('planPill');
  if (pill.tagName !== tag) {
    const next = document.createElement(tag);
    next.id = 'planPill';
    if (tag === 'BUTTON') next.type = 'button';
    pill.replaceWith(next);
    pill = next;
  }
  return pill;
}

// What the account card says when the account may not connect. The
// backend's own message is Uzbek, so other languages say it in their words.
function refusalText(me, sub) {
  const message = me.message ? String(me.message) : '';
  if (!message) return t('no_sub');
  if (lang === 'uz') return message;
  return sub && (Number(sub.endsAt) || 0) <= Date.now() ? t('e_expired') : t('no_sub');
}

function renderAccount(s, display) {
  const me = s.me;
  const sub = me && me.subscription;
  const renew = !!me && (!me.allowed || !sub);
  const pill = pillAs(renew ? 'BUTTON' : 'SPAN'), bar = $('quotaBar'), desc = $('planDesc');
  pill.removeAttribute('data-open');
  pill.className = 'pill';
  bar.className = 'hide';
  if (!me) {
    setPlanName(display, '');
    desc.textContent = '…';
    pill.classList.add('hide');
    return;
  }
  if (renew) {
    setPlanName(display, '');
    desc.replaceChildren(bdi(refusalText(me, sub)));
    pill.textContent = t('renew');
    pill.classList.add('warn');
    pill.setAttribute('data-open', BASE);
    return;
  }
  setPlanName(display, sub.planName ? String(sub.planName) : '');
  const quota = Number(sub.quotaBytes) || 0;
  const used = Number(sub.usedBytes) || 0;
  // A plan that names no device limit shows none.
  const devices = Number(sub.maxDevices);
  desc.replaceChildren(t('traffic') + ': ', ltr(fmtBytes(used)), ' / ', quota > 0 ? ltr(fmtBytes(quota)) : t('unlimited'),
    ...(sub.maxDevices != null && Number.isInteger(devices) && devices > 0 ? [' · ' + t('devices', devices)] : []));
  const days = Math.ceil(((Number(sub.endsAt) || 0) - Date.now()) / 86400000);
  pill.textContent = days <= 0 ? t('expires_today') : t('days_left', days);
  if (days <= 3) pill.classList.add('warn');
  if (quota > 0) {
    const pct = Math.max(0, Math.min(100, used / quota * 100));
    bar.className = pct >= 90 ? 'full' : '';
    bar.firstElementChild.style.width = pct + '%';
  }
}

// Rows are made from the state at every render, but a row whose inputs are
// unchanged is reused rather than drawn again: pushes arrive every second
// while connected and almost never change the list.
let countryRows = new Map();
function countryRow(c, selected) {
  const usable = !!(c.available && c.allowed);
  const row = document.createElement('button');
  row.type = 'button';
  row.className = 'crow';
  row.disabled = !usable;
  row.tvCode = c.code;
  const name = document.createElement('span');
  name.className = 'cname own';
  name.textContent = countryName(c);
  let end;
  if (!usable) {
    end = document.createElement('span');
    end.className = 'ctag';
    end.textContent = t(!c.available ? 'soon' : 'not_in_plan');
  } else {
    end = document.createElement('span');
    end.className = 'radio';
    if (selected) row.classList.add('sel');
    row.setAttribute('aria-pressed', String(selected));
  }
  row.append(flagEl(c.code), name, end);
  return row;
}

function renderCountries() {
  const list = (S && Array.isArray(S.countries)) ? S.countries : [];
  const rows = [];
  const next = new Map();
  for (const c of list) {
    if (!c) continue;
    const selected = c.code === S.selected;
    const key = JSON.stringify([lang, c.code, c.name, !!c.available, !!c.allowed, selected]);
    let row = countryRows.get(key);
    if (row && !next.has(key)) countryRows.delete(key);
    else row = countryRow(c, selected);
    if (!next.has(key)) next.set(key, row);
    rows.push(row);
  }
  countryRows = next;
  const box = $('countryList');
  const kids = box.children;
  let same = kids.length === rows.length;
  for (let i = 0; same && i < rows.length; i++) same = kids[i] === rows[i];
  if (same) return;
  // A focused row that is drawn anew hands the focus to its successor.
  const was = document.activeElement;
  const code = was && was.parentElement === box ? was.tvCode : undefined;
  box.replaceChildren(...rows);
  if (code !== undefined && !was.isConnected) focusOn(rows.find((r) => r.tvCode === code && !r.disabled));
}

let shown = null;   // the screen last shown: true for the main screen

function render(s) {
  if (!s || typeof s !== 'object') return;
  S = s;
  if (s.lang && (LANGS.includes(s.lang) ? s.lang : 'uz') !== lang) {
    applyLang(s.lang);
    return;
  }
  const had = document.activeElement;
  const logged = !!s.loggedIn;
  const switched = shown !== logged;
  shown = logged;
  show($('scrLogin'), !logged);
  show($('scrHome'), logged);
  $('ver').textContent = s.version || '';
  renderScreen(s, logged);
  // A new screen starts at its own control; so does one whose focused control
  // this render took away.
  if (switched || (had !== document.body && !focusable(document.activeElement))) focusOn(viewFocus());
}

function renderScreen(s, logged) {
  const lb = $('loginBtn');
  setOff(lb, !!s.busy);
  const spinning = !!s.busy && !logged;
  lb.classList.toggle('busy', spinning);
  setAttr(lb, 'aria-busy', String(spinning));
  const err = logged ? '' : errText(s.error);
  setText($('loginErr'), err);
  setAttr($('code'), 'aria-invalid', String(!!err));
  if (!logged) {
    document.body.dataset.st = '';
    closeSheets();
    hideDialog();
    hideToast();
    return;
  }

  const display = s.userName ? String(s.userName) : 'Tavrin';
  // The initial is the first letter, not an invisible direction mark.
  const first = Array.from(display.replace(/\p{Cf}/gu, '').trim())[0];
  const initial = first ? first.toUpperCase() : 'T';
  $('avatar').textContent = initial;
  $('avatar2').textContent = initial;
  $('userName2').textContent = display;
  renderAccount(s, display);

  const st = s.status;
  document.body.dataset.st = st === 'on' ? 'on' : (st === 'connecting' || st === 'waiting') ? 'busy' : '';
  setText($('stateText'), t(st === 'on' ? 'status_on' : st === 'off' ? 'status_off' : st === 'waiting' ? 'status_wait' : 'status_connecting'));
  const canConnect = !!(s.me && s.me.allowed && s.selected);
  const pb = $('powerBtn');
  setOff(pb, st === 'connecting' || (st === 'off' && (!canConnect || !!s.busy)));
  setAttr(pb, 'aria-busy', String(st === 'connecting' || st === 'waiting'));
  pb.setAttribute('aria-label', t(st === 'off' ? 'btn_connect' : 'btn_disconnect'));
  tickBase = s.since ? Date.now() - ((Number(s.nowMs) || 0) - Number(s.since)) : 0;
  $('rx').textContent = fmtBytes(s.rx);
  $('tx').textContent = fmtBytes(s.tx);
  if (st === 'off') {
    const sub = $('stateSub');
    sub.classList.remove('timer');
    sub.textContent = canConnect ? t('tap_hint') : '';
    $('dur').textContent = '00:00:00';
  }
  tick();

  const countries = Array.isArray(s.countries) ? s.countries : [];
  const sel = s.selected ? countries.find((c) => c && c.code === s.selected) : null;
  const flagCode = sel ? String(sel.code).toUpperCase() : '';
  if ($('locFlag').tvCode !== flagCode) {
    $('locFlag').tvCode = flagCode;
    $('locFlag').replaceChildren(flagEl(flagCode));
  }
  $('locName').textContent = sel ? countryName(sel) : t('choose_country');
  $('locBtn').disabled = st !== 'off';
  renderCountries();

  const ks = $('ksToggle');
  ks.classList.toggle('on', !!s.killSwitch);
  $('ksRow').setAttribute('aria-checked', String(!!s.killSwitch));
  $('ksNote').classList.toggle('hide', !s.killSwitchPending);

  if (s.error) showToast(errText(s.error));
  else hideToast();
}

function dismissToast() {
  hideToast();
  send('tvDismiss');
}

function tick() {
  if (!S) return;
  const sub = $('stateSub');
  if (S.status === 'on' && tickBase) {
    const d = fmtDur((Date.now() - tickBase) / 1000);
    $('dur').textContent = d;
    sub.textContent = d;
    sub.classList.add('timer');
  } else if (S.status === 'connecting' || S.status === 'waiting') {
    sub.textContent = '';
    sub.classList.remove('timer');
  }
}

function formatCode() {
  const el = $('code');
  const v = el.value.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 12);
  const grouped = v.replace(/(.{4})(?=.)/g, '$1-');
  if (el.value !== grouped) el.value = grouped;
}

function signIn() {
  const v = $('code').value.trim();
  if (!v) {
    $('loginErr').textContent = t('e_empty_code');
    return;
  }
  if (isOff($('loginBtn'))) return;
  send('tvLogin', v);
}

function wire() {
  $('code').addEventListener('input', formatCode);
  $('code').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') { e.preventDefault(); signIn(); }
  });
  $('loginBtn').addEventListener('click', signIn);
  $('loginLang').addEventListener('click', () => openSheet('sheetLang'));
  $('settingsBtn').addEventListener('click', () => openSheet('sheetSettings'));
  $('locBtn').addEventListener('click', () => openSheet('sheetCountry'));
  $('refreshBtn').addEventListener('click', () => send('tvRefresh'));
  $('powerBtn').addEventListener('click', () => {
    if (!S || isOff($('powerBtn'))) return;
    send(S.status === 'off' ? 'tvConnect' : 'tvDisconnect');
  });
  $('countryList').addEventListener('click', (e) => {
    const row = e.target.closest('.crow');
    if (!row || row.disabled) return;
    send('tvSelect', row.tvCode);
    closeSheets();
  });
  $('langList').addEventListener('click', (e) => {
    const row = e.target.closest('.lrow');
    if (row) chooseLang(row.dataset.lang, false);
  });
  $('langList2').addEventListener('click', (e) => {
    const row = e.target.closest('.lrow');
    if (row) chooseLang(row.dataset.lang, true);
  });
  $('ksRow').addEventListener('click', () => send('tvSetKillSwitch', S ? !S.killSwitch : true));
  $('logoutBtn').addEventListener('click', () => { closeSheets(); showDialog(); });
  $('dlgNo').addEventListener('click', hideDialog);
  $('dlgYes').addEventListener('click', () => { hideDialog(); send('tvLogout'); });
  $('toastX').addEventListener('click', dismissToast);
  $('scrim').addEventListener('click', closeSheets);
  document.addEventListener('click', (e) => {
    const el = e.target.closest && e.target.closest('[data-open]');
    if (el) { e.preventDefault(); send('tvOpen', el.getAttribute('data-open')); }
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      // The topmost first: a panel, and only with none open the toast.
      if (modal) { closeSheets(); hideDialog(); } else if ($('toast').classList.contains('show')) dismissToast();
    } else if (e.key === 'Tab' && modal) {
      e.preventDefault();
      const stops = tabStops(modal);
      if (!stops.length) return;
      const i = stops.indexOf(document.activeElement);
      const n = stops.length;
      const next = stops[i < 0 ? (e.shiftKey ? n - 1 : 0) : (i + (e.shiftKey ? n - 1 : 1)) % n];
      focusOn(next);
      reveal(next);
    }
  });
  window.addEventListener('resize', placeToast);
  document.addEventListener('contextmenu', (e) => {
    if (!(e.target.closest && e.target.closest('input, textarea'))) e.preventDefault();
  });
  for (const el of document.querySelectorAll('.host')) el.textContent = HOST;
}

// The background patches drift back and forth, easing in and out, ten to
// fourteen minutes one way. A window drawn in software redraws all that a patch
// covers whenever it moves, whatever the distance, so a patch is put in its
// new place only once it has drifted DRIFT_STEP_PX: its edges fade over
// hundreds of pixels, so such a step changes no pixel by more than a few
// levels and does not show, and the page rests for seconds in between. The
// patches stand still for reduced motion, and nothing runs while the page is
// hidden.
const DRIFT_CHECK_MS = 1000;
const DRIFT_STEP_PX = 8;
const DRIFTS = [
  // class, x, y, scale at the far end, radius (half the drawn size), milliseconds one way, starts at the far end
  ['b1', 70, 55, 1.08, 298, 640000, false],
  ['b2', -60, 80, 0.94, 278, 760000, false],
  ['b3', 80, -45, 1.06, 288, 600000, false],
  ['b4', 65, 50, 1.08, 238, 840000, true],
];
const stillMotion = window.matchMedia ? window.matchMedia('(prefers-reduced-motion: reduce)') : null;
const placed = new Map();   // class -> [x, y, scale] last drawn
let driftTimer = 0;

// Whether the patches may move now. Each check asks again, so the drift ends
// at the next check whatever event announced the change.
const mayMove = () => !document.hidden && !(stillMotion && stillMotion.matches);

// Where a patch is at `now` on its path.
function driftAt([, x, y, scale, , ms, reverse], now) {
  const phase = (now / ms) % 2;
  let t = phase < 1 ? phase : 2 - phase;
  if (reverse) t = 1 - t;
  const e = (1 - Math.cos(Math.PI * t)) / 2;
  return [x * e, y * e, 1 + (scale - 1) * e];
}

function drift() {
  if (!mayMove()) { pace(); return; }
  const now = Date.now();
  for (const d of DRIFTS) {
    const el = document.querySelector('.' + d[0]);
    if (!el) continue;
    const [x, y, s] = driftAt(d, now);
    const was = placed.get(d[0]);
    // How far the farthest part of the patch's edge has moved since it was drawn.
    if (was && Math.hypot(x - was[0], y - was[1]) + Math.abs(s - was[2]) * d[4] < DRIFT_STEP_PX) continue;
    placed.set(d[0], [x, y, s]);
    el.style.transform = `translate(${x.toFixed(1)}px, ${y.toFixed(1)}px) scale(${s.toFixed(4)})`;
  }
}

function pace() {
  document.documentElement.classList.toggle('resting', document.hidden);
  const moving = mayMove();
  if (moving && !driftTimer) {
    drift();
    driftTimer = setInterval(drift, DRIFT_CHECK_MS);
  } else if (!moving && driftTimer) {
    clearInterval(driftTimer);
    driftTimer = 0;
  }
}

wire();
setInterval(tick, 500);
document.addEventListener('visibilitychange', pace);
if (stillMotion && stillMotion.addEventListener) stillMotion.addEventListener('change', pace);
pace();
window.tvUpdate = render;
applyLang('uz');
try {
  Promise.resolve(call('tvInit')).then((st) => {
    if (typeof st === 'string') {
      try { st = JSON.parse(st); } catch (e) { st = null; }
    }
    if (st && typeof st === 'object') {
      applyLang(st.lang);
      render(st);
    }
  }, () => {});
} catch (e) { /* no state: the page stays empty */ }
