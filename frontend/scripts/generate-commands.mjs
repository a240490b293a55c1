#!/usr/bin/env node
// Writes src/lib/commands.ts, the command client, from the back end's binding export
// (bindings.json): one method per command, named in camelCase, taking the command's arguments
// in order and answering in the command's declared form (result, value or nothing), plus the
// record types and the typed events.
//
//   node scripts/generate-commands.mjs [--check] [--bindings FILE] [--out FILE]
//
// --check writes nothing and fails when the file on disk differs from what would be written.
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const workspace = resolve(here, '..');

export function camelCase(name) {
  return name.replace(/[_-]+([a-z0-9])/g, (_, c) => c.toUpperCase());
}

const IDENT = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
// The export's result forms and the client's answer forms.
const FORMS = { value_or_error: 'result', plain: 'value', absent: 'nothing' };

function fail(message) {
  throw new Error(`bindings: ${message}`);
}

function comment(text, indent = '') {
  const lines = String(text ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '');
  if (lines.length === 0) return [];
  const safe = lines.map((l) => l.replace(/\*\//g, '* /'));
  if (safe.length === 1) return [`${indent}/** ${safe[0]} */`];
  return [`${indent}/**`, ...safe.map((l) => `${indent} * ${l}`), `${indent} */`];
}

function wrap(text) {
  return /[ |&]/.test(text) ? `(${text})` : text;
}

function key(name) {
  return IDENT.test(name) ? name : JSON.stringify(name);
}

// A type of the export as TypeScript: a primitive name, {ref}, {nullable}, {list} or {map}.
export function tsType(type) {
  if (type === null || type === undefined) return 'null';
  if (typeof type === 'string') return primitive(type);
  if ('ref' in type) {
    if (!IDENT.test(type.ref)) fail(`bad type name ${JSON.stringify(type.ref)}`);
    return type.ref;
  }
  if ('nullable' in type) return `${tsType(type.nullable)} | null`;
  if ('list' in type) return `${wrap(tsType(type.list))}[]`;
  if ('map' in type) {
    const [k, v] = type.map;
    return `Partial<Record<${tsType(k)}, ${tsType(v)}>>`;
  }
  fail(`unknown type ${JSON.stringify(type)}`);
}

function primitive(name) {
  if (name === 'string') return 'string';
  if (name === 'bool') return 'boolean';
  if (name === 'unit') return 'null';
  if (name === 'json') return 'unknown';
  if (/^(u|i|f)(8|16|32|64|128|size)$/.test(name)) return 'number';
  fail(`unknown type ${JSON.stringify(name)}`);
}

function fieldLines(fields, indent) {
  return fields.flatMap((f) => [
    ...comment(f.doc, indent),
    `${indent}${key(f.name)}${f.optional ? '?' : ''}: ${tsType(f.type)};`,
  ]);
}

function record(fields, indent = '') {
  if (!fields || fields.length === 0) return 'Record<string, never>';
  return `{\n${fieldLines(fields, `${indent}  `).join('\n')}\n${indent}}`;
}

// A named type: a record, a map, or an enumeration (plain names, internally tagged by `tag`,
// or externally tagged: a unit variant is its name, a variant with fields an object under it).
// A variant's documentation goes above its member of the union.
function namedType(t) {
  switch (t.kind) {
    case 'record':
      return record(t.fields);
    case 'map':
      return `Partial<Record<${tsType(t.key)}, ${tsType(t.value)}>>`;
    case 'enum': {
      const variants = t.variants ?? [];
      if (variants.length === 0) return 'never';
      const member = (v) => {
        const name = JSON.stringify(v.name);
        if (t.tag) {
          return `{ ${key(t.tag)}: ${name}${(v.fields ?? []).map((f) => `; ${key(f.name)}${f.optional ? '?' : ''}: ${tsType(f.type)}`).join('')} }`;
        }
        if (!v.fields) return name;
        return `{ ${key(v.name)}: ${record(v.fields, '  ').replace(/\n/g, '\n  ')} }`;
      };
      return variants.map((v) => ['', ...comment(v.doc, '  '), `  | ${member(v)}`].join('\n')).join('');
    }
    default:
      fail(`type ${t.name}: unknown kind ${JSON.stringify(t.kind)}`);
  }
}

// The export, checked and reduced to what the client needs.
export function readBindings(doc) {
  if (!doc || typeof doc !== 'object' || !Array.isArray(doc.commands)) fail('not a bindings export');
  const commands = doc.commands.map((c) => {
    if (typeof c.name !== 'string' || !/^[a-z][a-z0-9_]*$/.test(c.name)) fail(`bad command name ${JSON.stringify(c.name)}`);
    const form = FORMS[c.result?.form];
    if (!form) fail(`command ${c.name}: unknown result form ${JSON.stringify(c.result?.form)}`);
    const args = (c.arguments ?? []).map((a) => {
      const k = a.key ?? camelCase(a.name);
      if (!IDENT.test(k)) fail(`command ${c.name}: bad argument ${JSON.stringify(a.name)}`);
      return { key: k, type: a.type };
    });
    const type = form === 'result' ? c.result.ok : form === 'value' ? c.result.type : 'unit';
    return { name: c.name, method: camelCase(c.name), form, args, type, doc: c.doc };
  });
  const seen = new Set();
  for (const c of commands) {
    if (seen.has(c.method)) fail(`two commands give the method ${c.method}`);
    seen.add(c.method);
  }
  const types = (doc.types ?? []).map((t) => {
    if (!IDENT.test(t.name ?? '')) fail(`bad type name ${JSON.stringify(t.name)}`);
    return t;
  });
  const events = (doc.typed_events ?? []).map((e) => {
    if (typeof e.name !== 'string' || e.name === '') fail(`bad typed event ${JSON.stringify(e)}`);
    return { name: e.name, accessor: camelCase(e.name), type: { ref: e.payload } };
  });
  return { commands, types, events };
}

export function generate(doc) {
  const { commands, types, events } = readBindings(doc);
  const out = [];
  out.push('// Generated from bindings.json by scripts/generate-commands.mjs. Do not edit: run');
  out.push('// `npm run generate` (the build does it too) after the back end changes a command.');
  out.push("import { invokeNothing, invokeResult, invokeValue, type CommandResult } from './transport';");
  out.push("import { typedEvent } from './events';");
  out.push('');
  out.push('export type { CommandResult };');
  for (const t of types) {
    out.push('');
    out.push(...comment(t.doc));
    const body = namedType(t);
    out.push(`export type ${t.name} =${body.startsWith('\n') ? '' : ' '}${body};`);
  }
  out.push('');
  out.push('export const commands = {');
  for (const c of commands) {
    const params = c.args.map((a) => `${a.key}: ${tsType(a.type)}`).join(', ');
    const argObject = c.args.length ? `, { ${c.args.map((a) => a.key).join(', ')} }` : '';
    const value = tsType(c.type);
    out.push(...comment(c.doc, '  '));
    if (c.form === 'result') {
      out.push(`  ${c.method}(${params}): Promise<CommandResult<${value}>> {`);
      out.push(`    return invokeResult<${value}>('${c.name}'${argObject});`);
    } else if (c.form === 'value') {
      out.push(`  ${c.method}(${params}): Promise<${value}> {`);
      out.push(`    return invokeValue<${value}>('${c.name}'${argObject});`);
    } else {
      out.push(`  ${c.method}(${params}): Promise<void> {`);
      out.push(`    return invokeNothing('${c.name}'${argObject});`);
    }
    out.push('  },');
  }
  out.push('};');
  out.push('');
  out.push('/** The answer form of every command, as the back end declares it. */');
  out.push('export const commandForms = {');
  for (const c of commands) out.push(`  ${c.name}: '${c.form}',`);
  out.push('} as const;');
  out.push('');
  out.push('export const typedEvents = {');
  for (const e of events) out.push(`  ${e.accessor}: typedEvent<${tsType(e.type)}>(${JSON.stringify(e.name)}),`);
  out.push('};');
  out.push('');
  return out.join('\n');
}

function main(argv) {
  let check = false;
  let bindings = resolve(workspace, 'bindings.json');
  let target = resolve(workspace, 'src/lib/commands.ts');
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--check') check = true;
    else if (argv[i] === '--bindings') bindings = resolve(argv[++i]);
    else if (argv[i] === '--out') target = resolve(argv[++i]);
    else fail(`unknown option ${argv[i]}`);
  }
  const text = generate(JSON.parse(readFileSync(bindings, 'utf8')));
  const current = existsSync(target) ? readFileSync(target, 'utf8') : null;
  if (check) {
    if (current !== text) {
      console.error(`${target} is not current with ${bindings}: run \`npm run generate\` in frontend/`);
      process.exit(1);
    }
    return;
  }
  // Untouched when current, so that the build does not redo the bundle.
  if (current !== text) writeFileSync(target, text);
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    console.error(error instanceof Error ? error.message : error);
    process.exit(1);
  }
}
