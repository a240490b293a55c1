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

function pascalCase(name) {
  const camel = camelCase(name);
  return camel.charAt(0).toUpperCase() + camel.slice(1);
}

const IDENT = /^[A-Za-z_$][A-Za-z0-9_$]*$/;
const FORMS = new Set(['result', 'value', 'nothing']);

function fail(message) {
  throw new Error(`bindings: ${message}`);
}

// A type description of the export as TypeScript.
export function tsType(type) {
  if (type === null || type === undefined) return 'null';
  if (typeof type === 'string') return primitive(type);
  switch (type.kind) {
    case 'ref':
      if (!IDENT.test(type.name ?? '')) fail(`bad type name ${JSON.stringify(type.name)}`);
      return type.name;
    case 'option':
      return `${tsType(type.of)} | null`;
    case 'list':
      return `${wrap(tsType(type.of))}[]`;
    case 'map':
      return `Partial<Record<${tsType(type.key ?? 'string')}, ${tsType(type.of)}>>`;
    case 'tuple':
      return `[${(type.items ?? []).map(tsType).join(', ')}]`;
    case 'literal':
      return JSON.stringify(type.value);
    case 'union':
      return (type.of ?? []).map(tsType).join(' | ') || 'never';
    case 'record':
      return recordBody(type.fields ?? []);
    default:
      if (type.kind && typeof type.kind === 'string' && !type.of) return primitive(type.kind);
      fail(`unknown type ${JSON.stringify(type)}`);
  }
}

function wrap(text) {
  return /[ |&]/.test(text) ? `(${text})` : text;
}

function primitive(name) {
  switch (name) {
    case 'string':
    case 'str':
    case 'char':
    case 'path':
      return 'string';
    case 'bool':
    case 'boolean':
      return 'boolean';
    case 'null':
    case 'unit':
    case 'nothing':
      return 'null';
    case 'json':
    case 'any':
      return 'unknown';
    default:
      if (/^(u|i|f)(8|16|32|64|128|size)$/.test(name) || name === 'number' || name === 'integer') return 'number';
      if (IDENT.test(name)) return name;
      fail(`unknown type ${JSON.stringify(name)}`);
  }
}

function recordBody(fields) {
  if (fields.length === 0) return 'Record<string, never>';
  const lines = fields.map((f) => {
    const key = IDENT.test(f.name) ? f.name : JSON.stringify(f.name);
    const doc = f.doc ? `  /** ${String(f.doc).replace(/\*\//g, '* /')} */\n` : '';
    return `${doc}  ${key}${f.optional ? '?' : ''}: ${tsType(f.type)};`;
  });
  return `{\n${lines.join('\n')}\n}`;
}

// The export, checked and reduced to what the client needs.
export function readBindings(doc) {
  if (!doc || typeof doc !== 'object') fail('not a JSON object');
  const commands = (doc.commands ?? []).map((c) => {
    if (typeof c.name !== 'string' || !/^[a-z][a-z0-9_]*$/.test(c.name)) fail(`bad command name ${JSON.stringify(c.name)}`);
    const form = c.form;
    if (!FORMS.has(form)) fail(`command ${c.name}: unknown answer form ${JSON.stringify(form)}`);
    const args = (c.args ?? []).map((a) => {
      const key = a.key ?? camelCase(a.name);
      if (!IDENT.test(key)) fail(`command ${c.name}: bad argument ${JSON.stringify(a.name)}`);
      return { key, type: a.type };
    });
    return { name: c.name, method: camelCase(c.name), form, args, type: c.type, doc: c.doc };
  });
  const seen = new Set();
  for (const c of commands) {
    if (seen.has(c.method)) fail(`two commands give the method ${c.method}`);
    seen.add(c.method);
  }
  const types = Object.entries(doc.types ?? {}).map(([name, type]) => {
    if (!IDENT.test(name)) fail(`bad type name ${JSON.stringify(name)}`);
    return { name, type };
  });
  const events = (doc.events ?? []).map((e) => {
    if (typeof e.name !== 'string' || e.name === '') fail(`bad event ${JSON.stringify(e)}`);
    return { name: e.name, accessor: camelCase(e.accessor ?? e.name), type: e.type };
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
  for (const { name, type } of types) {
    out.push('');
    if (type && type.doc) out.push(`/** ${String(type.doc).replace(/\*\//g, '* /')} */`);
    out.push(`export type ${name} = ${tsType(type)};`);
  }
  out.push('');
  out.push('export const commands = {');
  for (const c of commands) {
    const params = c.args.map((a) => `${a.key}: ${tsType(a.type)}`).join(', ');
    const argObject = c.args.length ? `, { ${c.args.map((a) => a.key).join(', ')} }` : '';
    const value = tsType(c.type);
    if (c.doc) out.push(`  /** ${String(c.doc).replace(/\*\//g, '* /')} */`);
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
