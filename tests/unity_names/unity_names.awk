# Sources of one target compile in batches (korva_unity), and which files
# share a batch changes whenever a file is added. Two sources that define the
# same name with internal linkage (in an anonymous namespace, `static`, or a
# const variable at namespace scope) would then stop compiling, though neither
# was touched. This scan fails on such a pair today, whatever the batches are.
#   awk [-v root=DIR/] -f unity_names.awk LIST
# LIST has one line per source: the target, a tab, the source's path. Paths
# are shown without the prefix `root`.
# It reads declarations, not full C++: it sees what is written at namespace
# scope and skips bodies of functions and classes.

BEGIN {
  FS = "\t"
  if (ARGC < 2) { print "usage: awk -f unity_names.awk LIST" > "/dev/stderr"; exit 2 }
  list = ARGV[1]; ARGV[1] = ""
  nsrc = 0
  while ((getline line < list) > 0) {
    split(line, f, "\t")
    if (f[2] == "") continue
    nsrc++
    scan(f[1], f[2])
  }
  close(list)
  if (nsrc == 0) { print "unity_names: no sources listed in " list > "/dev/stderr"; exit 2 }
  bad = 0
  for (k in clash) {
    split(k, kk, SUBSEP)
    printf "%s: `%s` has internal linkage in more than one source:%s\n", kk[1], kk[2], where[k]
    bad++
  }
  if (bad) {
    print "Sources of one target may share a compile unit: give such a helper a name of its own,"
    print "or put it in a header once."
    exit 1
  }
  printf "unity_names: %d sources, no internal name defined twice in one target\n", nsrc
  exit 0
}

# ---- reading a file into tokens, without comments, strings and directives ----

function scan(target, path,    line, in_block, raw_end, cont, out, i, n, c, p, q, j) {
  cur_target = target; cur_path = path
  depth = 0; kind[0] = "ns"; nsname[0] = ""
  reset_stmt()
  in_block = 0; raw_end = ""; cont = 0
  while ((getline line < path) > 0) {
    if (cont) { cont = (line ~ /\\$/); continue }
    if (raw_end == "" && !in_block && line ~ /^[ \t]*#/) { cont = (line ~ /\\$/); continue }
    out = ""; n = length(line); i = 1
    while (i <= n) {
      if (raw_end != "") {
        p = index(substr(line, i), raw_end)
        if (p == 0) { i = n + 1; continue }
        i += p - 1 + length(raw_end); raw_end = ""; out = out " \"\" "; continue
      }
      if (in_block) {
        p = index(substr(line, i), "*/")
        if (p == 0) { i = n + 1; continue }
        i += p + 1; in_block = 0; out = out " "; continue
      }
      c = substr(line, i, 1)
      if (c == "/" && substr(line, i + 1, 1) == "/") break
      if (c == "/" && substr(line, i + 1, 1) == "*") { in_block = 1; i += 2; continue }
      if (c == "\"") {
        p = (i > 1) ? substr(line, i - 1, 1) : ""
        if (p == "R") {
          q = substr(line, i + 1)
          j = index(q, "(")
          raw_end = ")" substr(q, 1, j - 1) "\""
          i += j + 1
          continue
        }
        i++
        while (i <= n) {
          c = substr(line, i, 1)
          if (c == "\\") { i += 2; continue }
          if (c == "\"") break
          i++
        }
        i++; out = out " \"\" "; continue
      }
      if (c == "'") {
        p = (i > 1) ? substr(line, i - 1, 1) : ""
        q = (i > 2) ? substr(line, i - 2, 1) : ""
        # 1'000 is a digit separator; u'x', U'x', L'x' are characters.
        if (p ~ /[0-9A-Za-z_]/ && !(p ~ /[uUL8]/ && q !~ /[0-9A-Za-z_]/)) { i++; continue }
        i++
        while (i <= n) {
          c = substr(line, i, 1)
          if (c == "\\") { i += 2; continue }
          if (c == "'") break
          i++
        }
        i++; out = out " 0 "; continue
      }
      out = out c; i++
    }
    tokens(out)
  }
  close(path)
}

function tokens(s,    t) {
  while (s != "") {
    if (match(s, /^[ \t\r]+/)) { s = substr(s, RLENGTH + 1); continue }
    if (match(s, /^[A-Za-z_][A-Za-z0-9_]*/) || match(s, /^[0-9][0-9A-Za-z_.]*/) \
        || match(s, /^""/) || match(s, /^::/) || match(s, /^->/)) {
      t = substr(s, 1, RLENGTH); s = substr(s, RLENGTH + 1)
    } else {
      t = substr(s, 1, 1); s = substr(s, 2)
    }
    token(t)
  }
}

# ---- declarations at namespace scope ----

function reset_stmt() { ns = 0; skip_to_semi = 0 }

function ns_scope() { return kind[depth] == "ns" || kind[depth] == "anon" || kind[depth] == "extern" }

function in_anon(    d) {
  for (d = 1; d <= depth; d++) if (kind[d] == "anon") return 1
  return 0
}

function ns_path(    d, s) {
  s = ""
  for (d = 1; d <= depth; d++) if (kind[d] == "ns") s = s nsname[d] "::"
  return s
}

function push(k, name) { depth++; kind[depth] = k; nsname[depth] = name }

function token(t,    k) {
  if (!ns_scope()) {
    if (t == "{") push("body", "")
    else if (t == "}") depth--
    return
  }
  if (t == "}") {
    if (depth > 0) depth--
    reset_stmt()
    return
  }
  if (skip_to_semi) {
    if (t == "{") push("body", "")
    else if (t == ";") reset_stmt()
    return
  }
  if (t == ";") { declaration(0); reset_stmt(); return }
  if (t == "{") {
    k = declaration(1)
    if (k == "namespace") { reset_stmt(); return }
    push(k == "class" ? "class" : "body", "")
    if (k == "init") { skip_to_semi = 1 } else reset_stmt()
    return
  }
  st[++ns] = t
}

# The statement in st[1..ns] ends at a ";" (brace 0) or an opening "{"
# (brace 1). Records the name it defines with internal linkage, and returns
# what the brace opens: "namespace", "class", "function" or "init".
function declaration(brace,    i, j, a, angle, name, first_paren, first_eq, ck, is_static, is_const, is_inline, last_star, t, lead) {
  # Leading macro invocations such as TEST(A, B) or Q_DECLARE_METATYPE(X).
  i = 1
  while (i <= ns && st[i] ~ /^[A-Z_][A-Z0-9_]*$/ && st[i + 1] == "(") {
    j = close_paren(i + 1)
    if (j > ns) return brace ? "function" : ""
    i = j + 1
  }
  # template <...> heads.
  while (st[i] == "template" && st[i + 1] == "<") {
    a = 0
    for (j = i + 1; j <= ns; j++) {
      if (st[j] == "<") a++
      else if (st[j] == ">") { a--; if (a == 0) break }
      else if (st[j] == "(") j = close_paren(j)
    }
    i = j + 1
  }
  if (i > ns) return brace ? "init" : ""
  lead = i
  if (st[lead] == "namespace") {
    if (!brace) return ""
    if (lead == ns) { push("anon", ""); return "namespace" }
    name = ""
    for (j = lead + 1; j <= ns; j++) if (st[j] != "inline") name = name st[j]
    push("ns", name)
    return "namespace"
  }
  if (st[lead] == "extern") {
    if (brace && st[lead + 1] == "\"\"" && lead + 1 == ns) { push("extern", ""); return "namespace" }
    return brace ? "function" : ""
  }
  if (st[lead] == "using") {
    # The same alias twice is allowed; an alias of another type is not.
    if (st[lead + 2] == "=" && st[lead + 1] ~ /^[A-Za-z_]/) {
      a = "="
      for (j = lead + 3; j <= ns; j++) a = a " " st[j]
      note(st[lead + 1], in_anon(), a)
    }
    return brace ? "init" : ""
  }
  if (st[lead] == "typedef") {
    if (!brace) note(st[ns], in_anon())
    return brace ? "class" : ""
  }
  if (st[lead] == "static_assert" || st[lead] == "friend") return brace ? "init" : ""
  # The handlers of a function-try-block.
  if (st[lead] == "catch") return brace ? "function" : ""

  # Where the declarator's parenthesis and initializer start, outside <...>.
  angle = 0; first_paren = 0; first_eq = 0; ck = 0
  is_static = 0; is_const = 0; is_inline = 0; last_star = 0
  for (j = lead; j <= ns; j++) {
    t = st[j]
    if (t == "[" && st[j + 1] == "[") { while (j <= ns && !(st[j] == "]" && st[j + 1] == "]")) j++; j++; continue }
    if (t == "operator") { first_paren = j; break }
    if (t == "<") { angle++; continue }
    if (t == ">") { if (angle > 0) angle--; continue }
    if (angle > 0) { if (t == "(") j = close_paren(j); continue }
    if (t == "(") { first_paren = j; break }
    if (t == "=") { first_eq = j; break }
    if (t == "static") is_static = 1
    else if (t == "constexpr" || t == "consteval" || t == "constinit") is_const = 1
    else if (t == "const" && (last_star == 0 || j > last_star)) is_const = (is_const == 1) ? 1 : 2
    else if (t == "*" || t == "&") { last_star = j; if (is_const == 2) is_const = 0 }
    else if (t == "inline" || t == "extern") is_inline = 1
    else if ((t == "struct" || t == "class" || t == "union" || t == "enum") && !ck) ck = j
  }
  if (ck) {
    # A class, struct, union or enum: defined only where a body follows.
    if (!brace || first_paren || first_eq) return brace ? "init" : ""
    j = ck + 1
    if (st[ck] == "enum" && (st[j] == "class" || st[j] == "struct")) j++
    while (st[j] == "[" || st[j] == "alignas") j = (st[j] == "[") ? j + 4 : close_paren(j + 1) + 1
    if (st[j] ~ /^[A-Za-z_]/ && st[j + 1] != "::") note(st[j], in_anon())
    return "class"
  }
  if (first_paren && (!first_eq || first_paren < first_eq)) {
    # A function: a definition only where its body follows.
    if (st[first_paren] == "operator") {
      name = "operator"
      for (j = first_paren + 1; j <= ns && !(st[j] == "(" && j > first_paren + 1); j++) name = name st[j]
      if (st[first_paren - 1] == "::") return brace ? "function" : ""
    } else {
      name = st[first_paren - 1]
      if (first_paren - 1 < lead || name !~ /^[A-Za-z_]/) return brace ? "init" : ""
      if (st[first_paren - 2] == "::" || st[first_paren - 2] == "~") return brace ? "function" : ""
    }
    # Overloads of operators and of GoogleTest's PrintTo are found by their
    # arguments' types, and each source writes its own.
    if (brace && name !~ /^operator/ && name != "PrintTo") note(name, in_anon() || is_static)
    return brace ? "function" : ""
  }
  # A variable: its name stands before the initializer, "[", or the end.
  if (first_eq) j = first_eq - 1
  else {
    for (j = lead; j <= ns; j++) if (st[j] == "[" && st[j + 1] != "[") break
    j--
  }
  if (j > lead && st[j] ~ /^[A-Za-z_][A-Za-z0-9_]*$/ && st[j - 1] != "::") {
    note(st[j], in_anon() || is_static || (is_const && !is_inline))
  }
  return brace ? "init" : ""
}

function close_paren(j,    p) {
  p = 0
  for (; j <= ns; j++) {
    if (st[j] == "(") p++
    else if (st[j] == ")") { p--; if (p == 0) return j }
  }
  return ns + 1
}

# Records that the current source defines `name`; text is an alias's
# definition, else empty.
function note(name, internal, text,    k) {
  if (!internal) return
  k = cur_target SUBSEP ns_path() name
  if ((k, cur_path) in seen) return
  seen[k, cur_path] = 1
  if (!(k in where)) first[k] = text
  else if (text == "" || text != first[k]) clash[k] = 1
  where[k] = where[k] " " (index(cur_path, root) == 1 ? substr(cur_path, length(root) + 1) : cur_path)
}
