#!/usr/bin/python3
"""Every text the scenes show is plain text unless it is written out in the scene itself.

Qt Quick renders a text as rich text (HTML) unless told otherwise: a sensor named
<img src="http://..."> made the station fetch that address, and <font size=7> restyled the
list. So, over every qml/*.qml file:

1. A Text or Label declares `textFormat: Text.PlainText`, unless its `text:` is written out
   in the scene (a Russian label: nothing from outside) and nothing writes another one: it
   has no objectName (the window finds such objects and sets their texts) and no
   `<id>.text =` assignment in its file. Written out: one string literal, a choice between
   string literals (`c ? "a" : "b"`), or `modelData` of a Repeater whose model is an array
   of string literals.
2. A control that draws its text through the style (Button, CheckBox, RadioButton, TabButton,
   ItemDelegate, MenuItem, ...) and gets a `text:` not written out (or has an
   `<id>.text =` in its file) declares its own `contentItem:` (a Text under rule 1), or its
   type (a file or inline component of the scenes) does. (The window writes no control's
   text; it writes those of texts and fields, found by object name.)
3. A ComboBox draws its entries through the style's delegates: it (or its type) declares a
   `delegate:` (with a Text under rule 1).
4. A tool tip is a PlainToolTip; the attached `ToolTip.text:` must be written out (the
   style's shared tool tip renders rich text). A ToolTip object declares `contentItem:`.
5. A GroupBox, Dialog or Page with a `title:` not written out declares its own
   `label:` (GroupBox) or `header:`.

Usage: plaintext_check.py QML_DIR. Prints one line per fault and exits 1 if there is any.
"""
import os
import re
import sys

CONTROLS = {
    "AbstractButton", "Button", "CheckBox", "RadioButton", "TabButton", "ItemDelegate",
    "MenuItem", "Switch", "RoundButton", "ToolButton", "DelayButton", "CheckDelegate",
    "RadioDelegate", "SwitchDelegate", "SwipeDelegate", "MenuBarItem",
}
TEXTS = {"Text", "Label"}
TITLED = {"GroupBox": "label", "Dialog": "header", "Page": "header"}

TOKEN = re.compile(r"""
    (?P<ws>[ \t\r]+)
  | (?P<nl>\n)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<string>"(?:[^"\\\n]|\\.)*"|'(?:[^'\\\n]|\\.)*'|`(?:[^`\\]|\\.)*`)
  | (?P<name>[A-Za-z_$][A-Za-z0-9_$]*)
  | (?P<number>\d+(?:\.\d*)?(?:[eE][+-]?\d+)?)
  | (?P<op>===|!==|==|!=|<=|>=|&&|\|\||=>|[-+*/%<>!?:;,.(){}\[\]=&|^~])
""", re.VERBOSE | re.DOTALL)

# What, at the end of a line or the start of the next, carries an expression on.
CONTINUES = {"?", ":", "+", "-", "*", "/", "%", "&&", "||", "==", "===", "!=", "!==", "<", ">",
             "<=", ">=", ".", ",", "(", "[", "=", "!", "&", "|", "^"}
CLOSES = {")", "]", "}"}


class Tok:
    def __init__(self, kind, text, line):
        self.kind, self.text, self.line = kind, text, line

    def __repr__(self):
        return "%s:%r" % (self.kind, self.text)


REGEX_AFTER = {"(", ",", "=", ":", "[", "!", "&", "|", "?", "{", "}", ";", "&&", "||", "return",
               "==", "===", "!=", "!==", "+", "-"}


def regex_end(source, pos):
    """The end of a JavaScript regular expression literal that starts at pos, or -1."""
    i, in_class = pos + 1, False
    while i < len(source) and source[i] != "\n":
        c = source[i]
        if c == "\\":
            i += 2
            continue
        if c == "[":
            in_class = True
        elif c == "]":
            in_class = False
        elif c == "/" and not in_class:
            i += 1
            while i < len(source) and (source[i].isalpha()):
                i += 1
            return i
        i += 1
    return -1


def tokens(source):
    out, line, pos = [], 1, 0
    while pos < len(source):
        if source[pos] == "/" and source[pos + 1:pos + 2] not in ("/", "*"):
            prev = next((t for t in reversed(out) if t.kind != "nl"), None)
            if prev is None or prev.text in REGEX_AFTER:
                end = regex_end(source, pos)
                if end > 0:
                    out.append(Tok("regex", source[pos:end], line))
                    pos = end
                    continue
        m = TOKEN.match(source, pos)
        if not m:
            raise SyntaxError("line %d: cannot read %r" % (line, source[pos:pos + 20]))
        kind, text = m.lastgroup, m.group()
        if kind == "nl":
            out.append(Tok("nl", text, line))
        elif kind not in ("ws", "comment"):
            out.append(Tok(kind, text, line))
        line += text.count("\n")
        pos = m.end()
    out.append(Tok("end", "", line))
    return out


class Obj:
    def __init__(self, type_name, line, role=None):
        self.type = type_name.split(".")[-1]
        self.line = line
        self.role = role  # the property it is the value of (contentItem ...), or None
        self.bindings = {}  # name -> list of value tokens
        self.children = []
        self.component = None  # name, for `component Name: Type {`


def is_type(toks, i):
    """A qualified upper-case name followed by '{' starts at i: returns the index of '{'."""
    j = i
    if toks[j].kind != "name" or not toks[j].text[0].isupper():
        return -1
    while toks[j + 1].text == "." and toks[j + 2].kind == "name":
        j += 2
    return j + 1 if toks[j + 1].text == "{" else -1


def skip_nl(toks, i):
    while toks[i].kind == "nl" or toks[i].text == ";":
        i += 1
    return i


def read_value(toks, i, found):
    """The tokens of one binding's value from i; objects met inside are parsed into found."""
    value, depth = [], 0
    while True:
        t = toks[i]
        if t.kind == "end":
            return value, i
        brace = is_type(toks, i)
        if brace >= 0:
            obj, i = read_object(toks, i, brace)
            found.append(obj)
            value.append(Tok("object", obj.type, t.line))
            continue
        if t.kind == "nl" or t.text == ";":
            if depth == 0:
                last = value[-1].text if value else ""
                k = skip_nl(toks, i)
                if (value and last not in CONTINUES) and toks[k].text not in CONTINUES:
                    return value, i
                if not value:
                    return value, i
            i += 1
            continue
        if t.text in "([{":
            depth += 1
        elif t.text in CLOSES:
            if depth == 0:
                return value, i  # the object's closing brace
            depth -= 1
        value.append(t)
        i += 1


def read_object(toks, i, brace, role=None):
    obj = Obj("".join(t.text for t in toks[i:brace]), toks[i].line, role)
    i = brace + 1
    while True:
        i = skip_nl(toks, i)
        t = toks[i]
        if t.text == "}" or t.kind == "end":
            return obj, i + 1
        brace = is_type(toks, i)
        if brace >= 0:
            child, i = read_object(toks, i, brace)
            obj.children.append(child)
            continue
        # Type on property { ... } (a behaviour or an animation)
        if t.kind == "name" and t.text[0].isupper() and toks[i + 1].text == "on":
            j = i + 2
            while toks[j].text != "{":
                j += 1
            child, i = read_object(toks, i, j)
            obj.children.append(child)
            continue
        if t.text == "component" and toks[i + 2].text == ":":
            name = toks[i + 1].text
            brace = is_type(toks, i + 3)
            child, i = read_object(toks, i + 3, brace)
            child.component = name
            obj.children.append(child)
            continue
        if t.text in ("function", "signal", "enum"):
            i = skip_declaration(toks, i)
            continue
        # property declarations: [default|readonly|required] property type name[: value]
        j = i
        while toks[j].text in ("default", "readonly", "required"):
            j += 1
        if toks[j].text == "property":
            j += 1
            if toks[j + 1].text == "<":  # list<Type>
                while toks[j].text != ">":
                    j += 1
            j += 1
            name = toks[j].text
            if toks[j + 1].text != ":":
                i = j + 1
                continue
            i = j
        elif t.kind == "name":
            name = t.text
            while toks[i + 1].text == "." and toks[i + 2].kind == "name":
                name += "." + toks[i + 2].text
                i += 2
            if toks[i + 1].text != ":":
                i += 1
                continue
        else:
            i += 1
            continue
        # name ':' value
        i += 2
        brace = is_type(toks, skip_nl(toks, i))
        if brace >= 0:
            child, i = read_object(toks, skip_nl(toks, i), brace, role=name)
            obj.children.append(child)
            obj.bindings[name] = [Tok("object", child.type, child.line)]
            continue
        found = []
        value, i = read_value(toks, i, found)
        for f in found:
            f.role = name
        obj.children.extend(found)
        obj.bindings[name] = value


def skip_declaration(toks, i):
    """Skips a function (with its body), a signal or an enum declaration."""
    depth = 0
    while True:
        t = toks[i]
        if t.kind == "end":
            return i
        if t.text in "({[":
            depth += 1
        elif t.text in ")}]":
            depth -= 1
            if depth == 0 and t.text == "}":
                return i + 1
        elif depth == 0 and (t.kind == "nl" or t.text == ";") and toks[i - 1].text == ")":
            # a signal without a body
            k = skip_nl(toks, i)
            if toks[k].text != "{":
                return i
        i += 1


def parse(path):
    with open(path, encoding="utf-8") as f:
        toks = tokens(f.read())
    i = 0
    # imports and pragmas, one per line
    while True:
        i = skip_nl(toks, i)
        if toks[i].text in ("import", "pragma"):
            while toks[i].kind not in ("nl", "end"):
                i += 1
            continue
        break
    brace = is_type(toks, i)
    if brace < 0:
        raise SyntaxError("%s: no root object" % path)
    root, i = read_object(toks, i, brace)
    # A file read wrongly would hide its objects: the root must end with the file.
    i = skip_nl(toks, i)
    if toks[i].kind != "end":
        raise SyntaxError("%s:%d: the root object ends before the file" % (path, toks[i].line))
    return root


def literal(value):
    """One string literal, or a choice between string literals (`c ? "a" : "b"`)."""
    if len(value) == 1:
        return value[0].kind == "string"
    depth = 0
    for q, t in enumerate(value):
        if t.text in "([{":
            depth += 1
        elif t.text in ")]}":
            depth -= 1
        elif t.text == "?" and depth == 0:
            rest = value[q + 1:]
            return len(rest) >= 3 and rest[0].kind == "string" and rest[1].text == ":" \
                and literal(rest[2:])
    return False


def literal_list(value):
    """An array of string literals."""
    inner = value[1:-1]
    return len(value) >= 2 and value[0].text == "[" and value[-1].text == "]" and all(
        t.kind == "string" if k % 2 == 0 else t.text == "," for k, t in enumerate(inner))


def walk(obj, parent=None):
    obj.parent = parent
    yield obj
    for c in obj.children:
        yield from walk(c, obj)


def from_literal_model(obj, text):
    """text: modelData in a Repeater's delegate whose model is an array of string literals."""
    p = obj.parent
    return [t.text for t in text] == ["modelData"] and p is not None and p.type == "Repeater" \
        and literal_list(p.bindings.get("model", []))


def check(qml_dir):
    """The faults of the scenes in qml_dir, and how many texts were looked at."""
    files = sorted(f for f in os.listdir(qml_dir) if f.endswith(".qml"))
    roots = {}
    types = {}  # custom type -> its root Obj
    for f in files:
        path = os.path.join(qml_dir, f)
        root = parse(path)
        roots[f] = root
        types[f[:-4]] = root
        for o in walk(root):
            if o.component:
                types[o.component] = o

    def chain(obj):
        """The object, then the roots of the custom types it is made of."""
        seen = []
        o = obj
        while o is not None and o not in seen:
            seen.append(o)
            o = types.get(o.type)
        return seen

    def base(obj):
        return chain(obj)[-1].type

    def declares(obj, name):
        return any(name in o.bindings for o in chain(obj))

    faults = []
    for f in files:
        with open(os.path.join(qml_dir, f), encoding="utf-8") as src:
            source = src.read()
        for o in walk(roots[f]):
            where = "%s:%d: %s" % (f, o.line, o.type)
            kind = base(o)
            text = o.bindings.get("text")
            ident = o.bindings.get("id")
            assigned = bool(
                ident and re.search(r"\b%s\.text\s*=[^=]" % re.escape(ident[0].text), source))
            if o.type in TEXTS:
                fmt = o.bindings.get("textFormat")
                plain = fmt is not None and [t.text for t in fmt] == ["Text", ".", "PlainText"]
                fixed = text is not None and (literal(text) or from_literal_model(o, text)) \
                    and not assigned and "objectName" not in o.bindings
                if not plain and not fixed:
                    faults.append(where + " without textFormat: Text.PlainText")
            fixed = text is not None and (literal(text) or from_literal_model(o, text)) \
                and not assigned
            if kind in CONTROLS and (text is not None or assigned) and not fixed \
                    and not declares(o, "contentItem"):
                faults.append(where + " shows a text through the style: give it a contentItem "
                              "Text with textFormat: Text.PlainText")
            if kind == "ComboBox" and not declares(o, "delegate"):
                faults.append(where + " draws its entries through the style: give it a delegate")
            if kind == "ToolTip" and not declares(o, "contentItem"):
                faults.append(where + " without a contentItem Text (use PlainToolTip)")
            tip = o.bindings.get("ToolTip.text")
            if tip is not None and not (literal(tip) or from_literal_model(o, tip)):
                faults.append(where + " has an attached ToolTip.text that is not a literal: "
                              "use PlainToolTip")
            if kind in TITLED:
                title = o.bindings.get("title")
                if title is not None and not literal(title) and not declares(o, TITLED[kind]):
                    faults.append(where + " shows its title through the style: give it a " +
                                  TITLED[kind])
    texts = sum(1 for f in files for o in walk(roots[f]) if o.type in TEXTS)
    return faults, texts


# The rules themselves, on small scenes: (files, the number of faults each file must give).
CASES = [
    ({"A.qml": 'Item { Text { text: name } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { Text { text: "Вал"; font.bold: true } }'}, {"A.qml": 0}),
    ({"A.qml": 'Item { Label { text: c ? "a" : "b" } }'}, {"A.qml": 0}),
    ({"A.qml": 'Item { Label { text: c ? "a" : name } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { Text {\n objectName: "tx"\n text: " "\n} }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { Text { id: t; text: "" }\n function f() { t.text = name } }'},
     {"A.qml": 1}),
    ({"A.qml": 'Item { Text { text: name\n textFormat: Text.PlainText } }'}, {"A.qml": 0}),
    ({"A.qml": 'Item { Text { text: name\n textFormat: Text.StyledText } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { Repeater { model: ["a", "b"]; Text { text: modelData } } }'},
     {"A.qml": 0}),
    ({"A.qml": 'Item { Repeater { model: names; Text { text: modelData } } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { Button { text: name } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { Button { id: b; text: name\n contentItem: Text { text: b.text\n'
               ' textFormat: Text.PlainText } } }'}, {"A.qml": 0}),
    ({"B.qml": 'Button { contentItem: Text { text: "x"; textFormat: Text.PlainText } }',
      "A.qml": 'Item { B { text: name } }'}, {"A.qml": 0, "B.qml": 0}),
    ({"B.qml": 'CheckBox { }', "A.qml": 'Item { B { text: name } }'}, {"A.qml": 1, "B.qml": 0}),
    ({"A.qml": 'Item { component B: Button { }\n B { text: name } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { Button { ToolTip.text: name } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { Button { ToolTip.text: "Помощь" } }'}, {"A.qml": 0}),
    ({"A.qml": 'Item { ToolTip { text: name } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { ComboBox { model: names } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item { GroupBox { title: name } }'}, {"A.qml": 1}),
    ({"A.qml": 'Item {\n property real w: {\n var x = /a+/g\n return 1 }\n'
               ' Text { text: name } }'}, {"A.qml": 1}),
]


def self_test():
    import tempfile
    failed = 0
    for files, expected in CASES:
        with tempfile.TemporaryDirectory() as d:
            for name, text in files.items():
                with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                    f.write("import QtQuick 2.15\n" + text + "\n")
            faults, _ = check(d)
            for name, n in expected.items():
                got = [x for x in faults if x.startswith(name + ":")]
                if len(got) != n:
                    failed += 1
                    print("rule check: %s gave %d faults, not %d: %s %s"
                          % (name, len(got), n, files, got))
    return failed


def main(qml_dir):
    if self_test():
        return 1
    faults, texts = check(qml_dir)
    for line in faults:
        print(line)
    print("%d texts, %d faults" % (texts, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
