// How the report page shows a name from the scanned tree, for the browser tests.
'use strict';

// The text the page shows for a name given as base64, as the terminal does (`ls -b`, spaces
// kept): a backslash doubled, the C escapes (\n, \t...), other control bytes, DEL, C1 controls
// and bytes that are not UTF-8 as a backslash and three octal digits.
function shown(b64) {
  const bytes = Buffer.from(b64, 'base64');
  const octal = (b) => '\\' + b.toString(8).padStart(3, '0');
  const named = {0x5c: '\\\\', 7: '\\a', 8: '\\b', 12: '\\f', 10: '\\n', 13: '\\r', 9: '\\t',
                 11: '\\v'};
  let out = '';
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    if (b < 0x80) {
      out += named[b] || (b < 0x20 || b === 0x7f ? octal(b) : String.fromCharCode(b));
      i++;
      continue;
    }
    const length = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 :
        b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    let text = null;
    if (length && i + length <= bytes.length) {
      try {
        text = new TextDecoder('utf-8', {fatal: true}).decode(bytes.subarray(i, i + length));
      } catch (error) {
        text = null;
      }
    }
    if (text === null) {
      out += octal(b);
      i++;
    } else {
      const c = text.codePointAt(0);
      out += c >= 0x80 && c <= 0x9f ? Array.from(bytes.subarray(i, i + length), octal).join('') : text;
      i += length;
    }
  }
  return out;
}

module.exports = {shown};
