#!/usr/bin/env node
// Checks the translation catalogue against the code and the back end:
// - every key the pages' code looks up (t('…'), i18nKey="…", and the fixed start of a key
//   built from a value) exists in the English resource;
// - every text of another language carries the placeholders of its English text (a plural
//   form: only placeholders of the English forms, and `count`);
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

export function checkPlaceholders(code, texts, english) {
  const errors = [];
  for (const [key, text] of texts) {
    const base = key.replace(PLURAL, '');
    const forms = [...english.entries()].filter(([k]) => k === base || k.replace(PLURAL, '') === base);
    const exact = english.get(key);
    if (exact !== undefined && !PLURAL.test(key)) {
      const want = [...placeholders(exact)].sort().join(',');
      const have = [...placeholders(text)].sort().join(',');
      if (want !== have) errors.push(`${code}: ${key} has the placeholders {${have}} where English has {${want}}`);
      continue;
    }
    if (forms.length === 0) {
      errors.push(`${code}: ${key} has no English text`);
      continue;
    }
    const allowed = new Set(['count', ...forms.flatMap(([, t]) => [...placeholders(t)])]);
    const extra = [...placeholders(text)].filter((p) => !allowed.has(p));
    if (extra.length) errors.push(`${code}: ${key} has placeholders {${extra.join(',')}} that no English form has`);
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
      .flatMap(([code, tree]) => checkPlaceholders(code, flatten(tree), english)),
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
