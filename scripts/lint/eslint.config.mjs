// The JavaScript of the tree as it runs: the bridge's page script (its parts
// and the one script they are joined into), the WhatsApp sender's page
// function, the tenant front end's modules, the tests' scripts and the
// inline scripts of the HTML pages.
// ESLint's recommended rules throughout; scripts/check-javascript runs it.
import js from '@eslint/js';
import globals from 'globals';

const bridgeParts = 'src/platform/linux/bridge_page/*.js';
// Written by scripts/check-javascript: the parts in the build's order.
const bridgeJoined = 'scripts/lint/joined/bridge_page.js';
// Written by scripts/check-javascript: each page's inline scripts, at the
// page's lines (<page>.<n>.js a classic script, .mjs a module).
const pageScripts = 'scripts/lint/inline/**/*.js';
const pageModules = 'scripts/lint/inline/**/*.mjs';

export default [
  js.configs.recommended,
  {
    // The parts run as one script inside a function that sets `base` and `key`.
    files: [bridgeParts, bridgeJoined],
    languageOptions: {
      sourceType: 'script',
      globals: { ...globals.browser, base: 'readonly', key: 'readonly' },
    },
  },
  {
    // A part uses names the parts before it declare and declares names the
    // parts after it use: the joined script is where those are checked,
    // with a clash of names between two parts among them.
    files: [bridgeParts],
    rules: { 'no-undef': 'off', 'no-unused-vars': 'off' },
  },
  {
    // Evaluated in the WhatsApp Web tab, which calls the function by name.
    files: ['src/output/whatsapp_chrome_page.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
    rules: { 'no-unused-vars': ['error', { varsIgnorePattern: '^whatsappChromePage$' }] },
  },
  {
    files: ['frontend/tenant/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: globals.browser },
  },
  {
    files: ['tests/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: globals.node },
  },
  {
    files: [pageScripts],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
  {
    files: [pageModules],
    languageOptions: { sourceType: 'module', globals: globals.browser },
  },
  {
    // The fake WhatsApp Web page the sender's tests serve.
    files: ['tests/fake_whatsapp/page.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
  {
    // The page script a benchmark hands the program in place of the test
    // hook, run in the program's page.
    files: ['bench/**/*.js'],
    languageOptions: { sourceType: 'script', globals: globals.browser },
  },
];
