// Shared by the page tests and the render benchmark: assembles the page the
// way the program does and starts Debian's Chromium headless.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const MARKER = '/*__I18N__*/';

// Same rule as tv::ui::page(): only the first marker is replaced, and the
// table is inserted verbatim (a replacer function keeps "$" sequences literal).
export function assemblePage(html, table) {
  return html.replace(MARKER, () => table);
}

// The page as the program carries it: joined by the build from its markup,
// style sheet and script (src/ui/join.cmake), its links naming the build's
// base URL. CTest names the build's page and URL; by hand, the debug build's.
export const PAGE = process.env.TAVRIN_PAGE || path.join(ROOT, 'build/debug/src/ui/index.html');
export const BASE = process.env.TAVRIN_API_URL || 'https://tavrin.example';

export function readPage() {
  if (!fs.existsSync(PAGE)) throw new Error(`${PAGE} is missing: build the target tv_ui first`);
  const html = fs.readFileSync(PAGE, 'utf8');
  const table = fs.readFileSync(path.join(ROOT, 'src/ui/i18n.js'), 'utf8');
  return { html, table, page: assemblePage(html, table) };
}

// Writes the assembled page to a fresh folder and returns its file URL.
export function writePage(dir) {
  const file = path.join(dir, 'index.html');
  fs.writeFileSync(file, readPage().page);
  return 'file://' + file;
}

const VIEWPORT = { width: 420, height: 740 };

export async function launch() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-page-'));
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  const context = await browser.newContext({ viewport: VIEWPORT });
  const url = writePage(dir);
  return {
    context,
    url,
    // A page in a context of its own, so that what one test does to its clock
    // or its media (both belong to the context) stays with that test.
    async newPage() {
      const own = await browser.newContext({ viewport: VIEWPORT });
      const page = await own.newPage();
      page.once('close', () => { own.close().catch(() => {}); });
      return page;
    },
    async close() {
      await browser.close();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}
