#!/usr/bin/env python3
"""The unity batches of a target (cmake/unity.cmake runs this when the build is configured).

    unity_groups.py LIST OUT SIZE

LIST holds a target's source files, one a line, in the target's order. OUT gets one line per file:
the number of its batch, a tab, the file; no number for a file compiled alone. In a batch, files
follow one another in one translation unit, so what a file keeps to itself (names of an anonymous
namespace, `static` functions, const, constexpr and inline definitions at namespace scope, macros)
meets the same name in another file of the batch, and a `using` at namespace scope changes how the
next file's names are found. So a file joins, in order, the first batch that has room (SIZE files),
whose files have the same `using namespace X;`, `using json = ...` and `using nlohmann::json;`
(namespaces of literals aside), and none of whose names it has too (a using-declaration or an
alias of the same meaning aside), nor of the names the project's own headers it includes keep to
themselves; else it starts a new batch. A batch left with one file is no
batch. The reading is rough (no preprocessor, nothing inside templates' angle brackets) and errs on
the side of keeping files apart.
"""
import os
import re
import sys

IDENT = r"[A-Za-z_]\w*"


def strip(text):
    """The text without comments, string and character literals (kept as empty quotes)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if m:
                end = text.find(")" + m.group(1) + '"', i)
                i = n if end < 0 else end + len(m.group(1)) + 2
                out.append('""')
            else:
                out.append(c)
                i += 1
        elif c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def skip_balanced(text, i, open_char, close_char):
    depth = 0
    n = len(text)
    while i < n:
        if text[i] == open_char:
            depth += 1
        elif text[i] == close_char:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return n


def declared_name(statement):
    """The name a namespace-scope declaration defines, or None."""
    s = re.sub(r"^\s*template\s*<.*?>\s*", "", statement, flags=re.S).strip()
    s = re.sub(r"\[\[.*?\]\]", " ", s).strip()
    m = re.match(r"(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[.*?\]\]\s*)?(" + IDENT + r")\b", s)
    if m:
        return m.group(1)
    m = re.match(r"using\s+(" + IDENT + r")\s*=", s)
    if m:
        return m.group(1)
    if s.startswith(("using ", "typedef ", "extern ", "friend ", "static_assert")):
        return None
    # A function or a variable: the name is the identifier right before the first ( = { [ ; or :
    # that is not inside <...>.
    depth = 0
    for k, ch in enumerate(s):
        if ch == "<":
            depth += 1
        elif ch == ">" and depth:
            depth -= 1
        elif depth == 0 and ch in "(={[;" or (depth == 0 and ch == ":" and s[k:k + 2] != "::" and s[k - 1] != ":"):
            head = s[:k].rstrip()
            m = re.search(r"(operator\s*\S+|~?" + IDENT + r")$", head)
            if not m:
                return None
            before = head[: m.start()].rstrip()
            if before.endswith("::"):
                return None  # a member or a qualified name defined out of line
            if not before or re.fullmatch(r"[A-Z_0-9]+", m.group(1)):
                return None  # a macro's use, or no type: nothing declared
            return m.group(1)
    return None


def own_names(text):
    """(namespace path, name) of what the file keeps to itself, and whether it leaks a `using`."""
    names = {}
    dialect = set()
    for m in re.finditer(r"^#\s*define\s+(" + IDENT + r")", text, flags=re.M):
        if not m.group(1).endswith("_H") and not m.group(1).endswith("_H_"):
            names[("#", m.group(1))] = None
    body = strip(text)
    body = re.sub(r"^\s*#.*?(?<!\\)$", "", body, flags=re.M | re.S)
    stack = []  # per open namespace: its name ('' for an anonymous one)
    i, n = 0, len(body)
    start = 0
    while i < n:
        c = body[i]
        if c == "{":
            statement = body[start:i]
            m = re.search(r"(?:^|[;}\s])(inline\s+)?namespace\s*(" + IDENT + r"(?:::" + IDENT + r")*)?\s*$", statement)
            if m and re.fullmatch(r"\s*(inline\s+)?namespace\s*(" + IDENT + r"(?:::" + IDENT + r")*)?\s*", statement):
                stack.append(m.group(2) or "")
                i += 1
                start = i
                continue
            if re.match(r"\s*extern\s+\"\"\s*$", statement):
                stack.append(None)  # extern "C" { ... }: no namespace of its own
                i += 1
                start = i
                continue
            # A body (function, class, initializer): the declaration is what came before it.
            consider(statement, stack, names, True)
            i = skip_balanced(body, i, "{", "}")
            # A class or an initializer ends with `;`, a function body does not.
            rest = re.match(r"\s*(" + IDENT + r")?\s*;", body[i:])
            if rest:
                i += rest.end()
            start = i
            continue
        if c == "}":
            if stack:
                stack.pop()
            i += 1
            start = i
            continue
        if c == ";":
            statement = body[start:i]
            path = "::".join(part or "" for part in stack if part is not None)
            u = re.match(r"\s*using\s+namespace\s+([\w:]+)\s*$", statement)
            if u:
                if not u.group(1).endswith("_literals"):
                    dialect.add((path, " ".join(statement.split())))
            elif re.match(r"\s*using\s+(json\s*=|nlohmann::json\s*$)", statement):
                dialect.add((path, " ".join(statement.split())))
            else:
                consider(statement, stack, names, False)
            i += 1
            start = i
            continue
        if c == "(":
            i = skip_balanced(body, i, "(", ")")
            continue
        i += 1
    return names, tuple(sorted(dialect))


def consider(statement, stack, names, has_body):
    statement = statement.strip()
    if not statement:
        return
    anonymous = "" in stack
    path = "::".join(part for part in stack if part)
    plain = re.sub(r"^template\s*<.*?>\s*", "", statement, flags=re.S)
    words = plain.split()
    # A using-declaration brings a name in; the same one again is no clash, another meaning is.
    using = re.fullmatch(r"using\s+((?:typename\s+)?[\w:]*::\s*(" + IDENT + r"))\s*", plain)
    if using:
        names[(path, using.group(2))] = "using " + " ".join(using.group(1).split())
        return
    is_type = re.match(r"(struct|class|union|enum)\b", plain)
    if is_type and not has_body:
        return  # a forward declaration
    # Kept to the file (or, inline and constexpr, defined once per translation unit): an anonymous
    # namespace's, static, const and constexpr at namespace scope, inline.
    internal = anonymous or (words and words[0] in ("static", "constexpr", "inline", "const", "consteval"))
    if not internal:
        return
    if re.match(r"namespace\s+" + IDENT + r"\s*=", plain):
        return  # a namespace alias may be declared again
    name = declared_name(statement)
    if not name:
        return
    # An alias may be declared again with the same meaning.
    alias = re.match(r"using\s+" + IDENT + r"\s*=\s*(.*)$", plain, flags=re.S)
    names[(path, name)] = " ".join(alias.group(1).split()) if alias else None


def header_names(source, text, seen, cache):
    """What the project's own headers that `text` includes (directly or through one another) keep
    to themselves, each meaning "from that header": the same header in two files of a batch is no
    clash, a file's own name meeting a header's name is. A header is looked for beside the file
    and under each folder above it, as the include paths of the project put it there."""
    names = {}
    folders = []
    folder = os.path.dirname(os.path.abspath(source))
    while True:
        folders.append(folder)
        parent = os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    for m in re.finditer(r'^\s*#\s*include\s*"([^"]+)"', text, flags=re.M):
        for root in folders:
            header = os.path.normpath(os.path.join(root, m.group(1)))
            if os.path.isfile(header):
                break
        else:
            continue
        if header in seen:
            continue
        seen.add(header)
        if header not in cache:
            try:
                header_text = open(header, encoding="utf-8", errors="replace").read()
            except OSError:
                header_text = ""
            own, _ = own_names(header_text)
            cache[header] = ({key: "header " + header for key in own}, header_text)
        own, header_text = cache[header]
        names.update(own)
        names.update(header_names(header, header_text, seen, cache))
    return names


def clashes(names, taken):
    return any(key in taken and (meaning is None or taken[key] != meaning) for key, meaning in names.items())


def main():
    sources = [line.strip() for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
    size = int(sys.argv[3])
    groups = []  # [dialect, names taken, files]
    placed = []
    header_cache = {}
    for source in sources:
        try:
            text = open(source, encoding="utf-8", errors="replace").read()
        except OSError:
            placed.append((source, ""))
            continue
        names, dialect = own_names(text)
        names.update(header_names(source, text, set(), header_cache))
        for number, group in enumerate(groups):
            if group[0] == dialect and len(group[2]) < size and not clashes(names, group[1]):
                break
        else:
            number = len(groups)
            groups.append([dialect, {}, []])
        group = groups[number]
        group[1].update(names)
        group[2].append(source)
        placed.append((source, number))
    with open(sys.argv[2], "w", encoding="utf-8") as out:
        for source, number in placed:
            alone = number == "" or len(groups[number][2]) == 1
            out.write(f"{'' if alone else number}\t{source}\n")


if __name__ == "__main__":
    main()
