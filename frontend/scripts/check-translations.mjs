#!/usr/bin/env node
// Checks the translation catalogue against the code and the back end:
// - every key the pages' code looks up (t('…'), i18nKey="…", and the fixed start of a key
//   built from a value) exists in the English resource;
// - every other language carries exactly English's keys, each plural key with the plural
//   categories of that language's CLDR rules (a table here, so that the check does not depend
//   on node's ICU): a text missing in any language is an error;
// - every text of another language carries exactly the placeholders and tags of its English
//   text (a plural form may leave out `count`), and is not empty where English is not;
// - the tray group each language resolves to (its own text, then the base language's, then
//   English) equals the back end's tray table (src/tray_i18n/tray_labels.cpp), where an empty
//   text shows English.
//
//   node scripts/check-translations.mjs
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { camelCase } from './generate-commands.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const workspace = resolve(here, '..');
const repo = resolve(workspace, '..');
const localesDir = join(workspace, 'src/i18n/locales');
const PLURAL = /_(zero|one|two|few|many|other)$/;

/** Every leaf of a resource as dot path → text. */
export function flatten(tree, prefix = '', out = new Map()) {
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key;
    if (value !== null && typeof value === 'object') flatten(value, path, out);
    else out.set(path, String(value));
  }
  return out;
}

export function placeholders(text) {
  return new Set([...text.matchAll(/\{\{\s*([^}\s]+)\s*\}\}/g)].map((m) => m[1]));
}

function sourceFiles(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return path === localesDir ? [] : sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

/** Keys the code looks up: [file, key, dynamic prefix?]. */
export function usedKeys(text) {
  const found = [];
  for (const m of text.matchAll(/(?:\bt\(\s*|i18nKey=\{?\s*)(['"`])((?:(?!\1).)*)\1/g)) {
    const [, quote, key] = m;
    if (quote === '`' && key.includes('${')) found.push({ key: key.slice(0, key.indexOf('${')), prefix: true });
    else found.push({ key, prefix: false });
  }
  return found;
}

export function checkUsedKeys(files, english) {
  const errors = [];
  const groups = new Set([...english.keys()].flatMap((k) => k.split('.').map((_, i, parts) => parts.slice(0, i + 1).join('.'))));
  for (const [file, text] of files) {
    for (const { key, prefix } of usedKeys(text)) {
      const known = prefix
        ? groups.has(key.replace(/\.$/, '')) && key.endsWith('.')
        : english.has(key) || [...english.keys()].some((k) => PLURAL.test(k) && k.replace(PLURAL, '') === key);
      if (!known) errors.push(`${file}: the key ${prefix ? `group ${key}…` : key} is not in the English resource`);
    }
  }
  return errors;
}

/** The CLDR plural categories of each interface language (cardinal numbers). */
export const PLURAL_CATEGORIES = {
  en: ['one', 'other'],
  ar: ['zero', 'one', 'two', 'few', 'many', 'other'],
  bg: ['one', 'other'],
  ca: ['one', 'many', 'other'],
  cs: ['one', 'few', 'many', 'other'],
  da: ['one', 'other'],
  de: ['one', 'other'],
  es: ['one', 'many', 'other'],
  fr: ['one', 'many', 'other'],
  he: ['one', 'two', 'other'],
  hi: ['one', 'other'],
  id: ['other'],
  it: ['one', 'many', 'other'],
  ja: ['other'],
  ko: ['other'],
  ne: ['one', 'other'],
  nl: ['one', 'other'],
  pl: ['one', 'few', 'many', 'other'],
  pt: ['one', 'many', 'other'],
  ru: ['one', 'few', 'many', 'other'],
  sv: ['one', 'other'],
  tr: ['one', 'other'],
  uk: ['one', 'few', 'many', 'other'],
  vi: ['other'],
  zh: ['other'],
  'zh-TW': ['other'],
};

/** Tagged spans of a rich text, as `<a>`, `</a>`, `<br/>`, sorted. */
export function tags(text) {
  return [...text.matchAll(/<\/?([a-zA-Z0-9]+)\s*\/?>/g)].map((m) => m[0].replace(/\s/g, '')).sort();
}

const sorted = (set) => [...set].sort().join(',');

/** The texts `code` must carry: key → the English text it translates. A plural key stands for
 *  one key per category of the language; each is translated from the English `_one` form
 *  (for "one") or `_other` form (for every other category). */
export function expectedKeys(code, english) {
  const categories = PLURAL_CATEGORIES[code];
  if (!categories) throw new Error(`translations: no plural categories known for "${code}"`);
  const want = new Map();
  for (const [key, text] of english) {
    if (!PLURAL.test(key)) {
      want.set(key, text);
      continue;
    }
    const base = key.replace(PLURAL, '');
    for (const category of categories) {
      const source = english.get(`${base}_${category === 'one' ? 'one' : 'other'}`) ?? text;
      if (!want.has(`${base}_${category}`)) want.set(`${base}_${category}`, source);
    }
  }
  return want;
}

/** Every fault of one language's texts against English. */
export function checkLanguage(code, texts, english) {
  const errors = [];
  const want = expectedKeys(code, english);
  const pluralBases = new Set([...want.keys()].filter((k) => PLURAL.test(k)).map((k) => k.replace(PLURAL, '')));
  for (const key of want.keys()) {
    if (texts.has(key)) continue;
    if (PLURAL.test(key) && pluralBases.has(key.replace(PLURAL, '')))
      errors.push(`${code}: ${key} is missing (the plural category ${key.match(PLURAL)[1]} of ${code})`);
    else errors.push(`${code}: ${key} is missing`);
  }
  for (const [key, text] of texts) {
    const source = want.get(key);
    if (source === undefined) {
      const base = key.replace(PLURAL, '');
      if (PLURAL.test(key) && pluralBases.has(base))
        errors.push(`${code}: ${key} has the plural category ${key.match(PLURAL)[1]}, which ${code} does not have`);
      else errors.push(`${code}: ${key} has no English text`);
      continue;
    }
    if (text.trim() === '' && source.trim() !== '') {
      errors.push(`${code}: ${key} is empty`);
      continue;
    }
    let have = placeholders(text);
    let wanted = placeholders(source);
    if (PLURAL.test(key)) {
      // A form may say the number in words ("one file"); nothing else may go or come.
      have = new Set([...have].filter((p) => p !== 'count'));
      wanted = new Set([...wanted].filter((p) => p !== 'count'));
    }
    if (sorted(have) !== sorted(wanted))
      errors.push(`${code}: ${key} has the placeholders {${sorted(placeholders(text))}} where English has {${sorted(placeholders(source))}}`);
    if (tags(text).join(',') !== tags(source).join(','))
      errors.push(`${code}: ${key} has the tags ${tags(text).join(' ') || 'none'} where English has ${tags(source).join(' ') || 'none'}`);
  }
  return errors;
}

// --- The back end's tray table, read from its source. -------------------------------------

function cString(body) {
  return body.replace(/\\(["\\nt])/g, (_, c) => ({ n: '\n', t: '\t' })[c] ?? c);
}

/** Splits a C++ expression list at top-level commas. */
function splitArgs(text) {
  const parts = [];
  let depth = 0;
  let inString = false;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if ('({'.includes(c)) depth++;
    else if (')}'.includes(c)) depth--;
    else if (c === ',' && depth === 0) {
      parts.push(text.slice(start, i).trim());
      start = i + 1;
    }
  }
  if (text.slice(start).trim()) parts.push(text.slice(start).trim());
  return parts;
}

/** The text between the bracket at `open` and its partner. */
function bracketed(text, open) {
  const pair = { '(': ')', '{': '}' }[text[open]];
  let depth = 0;
  let inString = false;
  for (let i = open; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === text[open]) depth++;
    else if (c === pair && --depth === 0) return text.slice(open + 1, i);
  }
  throw new Error('tray table: unbalanced brackets');
}

export function readTrayTable(header, source) {
  const struct = bracketed(header, header.indexOf('{', header.indexOf('struct TrayLabels')));
  const fields = [...struct.matchAll(/std::string\s+(\w+);/g)].map((m) => m[1]);
  const constants = new Map([...source.matchAll(/constexpr const char\* (\w+) = "((?:[^"\\]|\\.)*)";/g)].map((m) => [m[1], cString(m[2])]));
  const functions = new Map();
  for (const m of source.matchAll(/TrayLabels (\w+)\(([^)]*)\)\s*\{/g)) {
    const params = m[2].split(',').map((p) => p.trim().split(/\s+/).pop()).filter(Boolean);
    const body = bracketed(source, m.index + m[0].length - 1);
    functions.set(m[1], { params, expression: body.replace(/^\s*return\s+/, '').replace(/;\s*$/, '').trim() });
  }
  const evaluate = (expression, scope) => {
    const e = expression.trim();
    if (e.startsWith('"')) return cString(e.slice(1, -1));
    if (/^\w+$/.test(e)) {
      if (scope.has(e)) return scope.get(e);
      if (constants.has(e)) return constants.get(e);
      throw new Error(`tray table: unknown name ${e}`);
    }
    if (e.startsWith('TrayLabels{')) {
      const values = splitArgs(bracketed(e, e.indexOf('{'))).map((a) => evaluate(a, scope));
      if (values.length !== fields.length) throw new Error(`tray table: a record of ${values.length} texts`);
      return Object.fromEntries(fields.map((f, i) => [f, values[i]]));
    }
    const call = e.match(/^(\w+)\(/);
    if (call && functions.has(call[1])) {
      const fn = functions.get(call[1]);
      const args = splitArgs(bracketed(e, call[0].length - 1)).map((a) => evaluate(a, scope));
      return evaluate(fn.expression, new Map(fn.params.map((p, i) => [p, args[i]])));
    }
    throw new Error(`tray table: cannot read ${e}`);
  };
  const table = new Map();
  for (const m of source.matchAll(/\badd\("([^"]+)",\s*/g)) {
    const args = bracketed(source, m.index + 3);
    table.set(m[1], evaluate(splitArgs(args)[1], new Map()));
  }
  if (table.size !== 26 || !table.has('en')) throw new Error(`tray table: found ${table.size} records, not 26 with "en"`);
  return table;
}

export function checkTray(resources, table) {
  const errors = [];
  const english = table.get('en');
  for (const code of Object.keys(resources)) {
    const chain = [code, ...(code.includes('-') ? [code.split('-')[0]] : []), 'en'];
    const record = table.get(code);
    if (!record) {
      errors.push(`tray: the back end's table has no "${code}"`);
      continue;
    }
    for (const [field, text] of Object.entries(record)) {
      const key = camelCase(field);
      const shown = text === '' ? english[field] : text;
      const resolved = chain.map((c) => resources[c]?.tray?.[key]).find((t) => t !== undefined);
      if (resolved !== shown) errors.push(`tray: ${code} shows ${JSON.stringify(resolved)} for ${key}, the tray menu ${JSON.stringify(shown)}`);
    }
  }
  return errors;
}

function main() {
  const resources = Object.fromEntries(
    readdirSync(localesDir).map((code) => [code, JSON.parse(readFileSync(join(localesDir, code, 'translation.json'), 'utf8'))]),
  );
  const english = flatten(resources.en);
  const files = sourceFiles(join(workspace, 'src')).map((path) => [relative(workspace, path), readFileSync(path, 'utf8')]);
  const errors = [
    ...checkUsedKeys(files, english),
    ...Object.entries(resources)
      .filter(([code]) => code !== 'en')
      .flatMap(([code, tree]) => checkLanguage(code, flatten(tree), english)),
    ...checkTray(
      resources,
      readTrayTable(
        readFileSync(join(repo, 'src/tray_i18n/tray_labels.h'), 'utf8'),
        readFileSync(join(repo, 'src/tray_i18n/tray_labels.cpp'), 'utf8'),
      ),
    ),
  ];
  for (const error of errors) console.error(`translations: ${error}`);
  if (errors.length) process.exit(1);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main();
  } catch (error) {
    console.error(error instanceof Error ? error.message : error);
    process.exit(1);
  }
}
