// Reads the control's answers, which are script object literals in single-quote notation
// ({'group':[{'id':'71264','value':'true'}]}), without evaluating them.
const ScriptObject = (() => {
  const ESCAPES = { n: "\n", r: "\r", t: "\t" };

  function parse(text) {
    let at = 0;
    const fail = (what) => {
      throw new SyntaxError(`${what} at ${at} in the control's answer`);
    };
    const skipBlanks = () => {
      while (at < text.length && /\s/.test(text[at])) at++;
    };
    const expect = (c) => {
      skipBlanks();
      if (text[at] !== c) fail(`expected ${c}`);
      at++;
    };
    function string() {
      expect("'");
      let out = "";
      while (at < text.length && text[at] !== "'") {
        if (text[at] === "\\") {
          at++;
          out += ESCAPES[text[at]] ?? text[at];
        } else {
          out += text[at];
        }
        at++;
      }
      expect("'");
      return out;
    }
    function sequence(close, item) {
      const items = [];
      skipBlanks();
      if (text[at] === close) {
        at++;
        return items;
      }
      for (;;) {
        items.push(item());
        skipBlanks();
        if (text[at] === close) {
          at++;
          return items;
        }
        expect(",");
      }
    }
    function value() {
      skipBlanks();
      if (text[at] === "{") {
        at++;
        return Object.fromEntries(
          sequence("}", () => {
            const key = string();
            expect(":");
            return [key, value()];
          }),
        );
      }
      if (text[at] === "[") {
        at++;
        return sequence("]", value);
      }
      return string();
    }
    const result = value();
    skipBlanks();
    if (at !== text.length) fail("unexpected text");
    return result;
  }

  return { parse };
})();
