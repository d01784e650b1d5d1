# Folders of the desktop and of the engine each have an order: each includes
# only folders below it, so that a newcomer can tell which folder may use
# which. An order is the block after a line "<!-- T folder order -->" in
# docs/ARCHITECTURE.md, for the files under T/ (below the source root), top
# first, one level a line; folders on one line may not include each other.
# A folder is named below T, and all names of one block have as many parts
# ("gui/app" two, "cli" one). Includes between two trees are not checked.
# Both forms count: "x" always, <x> where x is a file below the source root
# (which is on the include path); any other <x> is a system header.
#   awk -v root=SRC/ -f layers.awk MAP KNOWN LIST
# KNOWN lists the include lines that go against an order today ("file ->
# header", paths below SRC); LIST has one source or header a line. Fails
# naming the file and the line of each include that goes against the order
# and is not known, each known one that is gone, and each folder of a listed
# file that its order leaves out.

BEGIN {
  if (ARGC < 4) { print "usage: awk -v root=SRC/ -f layers.awk MAP KNOWN LIST" > "/dev/stderr"; exit 2 }
  map = ARGV[1]; known_file = ARGV[2]; list = ARGV[3]
  ARGV[1] = ARGV[2] = ARGV[3] = ""
  read_order(map)
  read_known(known_file)
  bad = 0; nfiles = 0
  while ((getline path < list) > 0) {
    if (path == "") continue
    nfiles++
    check(path)
  }
  close(list)
  if (nfiles == 0) { print "layers: no files listed in " list > "/dev/stderr"; exit 2 }
  for (k in known) if (!(k in used)) {
    printf "%s: known exception no longer found (remove it from %s)\n", k, known_file
    bad++
  }
  if (bad) {
    print "Each folder includes only folders below it (the orders in docs/ARCHITECTURE.md)."
    exit 1
  }
  printf "layers: %d files, every include goes down its order\n", nfiles
  exit 0
}

function read_order(file,    line, on, n, f, i, tree, level, parts, junk) {
  on = 0; ntrees = 0
  while ((getline line < file) > 0) {
    if (line ~ /^<!-- [^ ]+ folder order -->/) {
      tree = line; sub(/^<!-- /, "", tree); sub(/ .*/, "", tree)
      on = 1; level = 0; depth[tree] = 0; ntrees++
      continue
    }
    if (!on) continue
    if (line ~ /^```/) {
      if (on == 2) {
        on = 0
        if (level == 0) fail("the " tree " folder order in " file " is empty")
      } else on = 2
      continue
    }
    if (on != 2) continue
    sub(/#.*/, "", line)
    n = split(line, f, /[ \t]+/)
    if (n == 0 || (n == 1 && f[1] == "")) continue
    level++
    for (i = 1; i <= n; i++) {
      if (f[i] == "") continue
      parts = split(f[i], junk, "/")
      if (depth[tree] == 0) depth[tree] = parts
      if (parts != depth[tree])
        fail(f[i] " in the " tree " folder order has " parts " parts, the others " depth[tree])
      order[tree, f[i]] = level
    }
  }
  close(file)
  if (ntrees == 0) fail("no folder order found in " file)
}

function fail(message) {
  print "layers: " message > "/dev/stderr"
  exit 2
}

function read_known(file,    line) {
  while ((getline line < file) > 0) {
    sub(/[ \t]*#.*/, "", line)
    if (line == "") continue
    known[line] = 1
  }
  close(file)
}

function is_file(p,    junk) {
  if ((getline junk < p) < 0) return 0
  close(p)
  return 1
}

# The tree of a path below the source root when an order covers it
# ("desktop/base/jobs/x.hpp" -> "desktop"), else "".
function tree_of(p,    f) {
  split(p, f, "/")
  return (f[1] in depth) ? f[1] : ""
}

# The folder of a path below its tree, as the tree's order names it
# ("desktop/base/jobs/x.hpp" -> "base/jobs", "engine/cli/options.hpp" ->
# "cli"); "" for a file above that depth.
function folder_of(p, tree,    f, n, i, out) {
  n = split(p, f, "/")
  if (n < depth[tree] + 2) return ""
  out = f[2]
  for (i = 3; i <= depth[tree] + 1; i++) out = out "/" f[i]
  return out
}

function check(path,    rel, tree, from, line, n, inc, to, key) {
  rel = (index(path, root) == 1) ? substr(path, length(root) + 1) : path
  tree = tree_of(rel)
  if (tree == "") return
  from = folder_of(rel, tree)
  if (from == "") return
  if (!((tree, from) in order)) {
    if (!((tree, from) in unplaced)) {
      printf "%s: folder %s has no place in the %s order\n", rel, from, tree
      unplaced[tree, from] = 1; bad++
    }
    return
  }
  n = 0
  while ((getline line < path) > 0) {
    n++
    if (line ~ /^[ \t]*#[ \t]*include[ \t]*"/) {
      inc = line
      sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", inc)
      sub(/".*/, "", inc)
    } else if (line ~ /^[ \t]*#[ \t]*include[ \t]*</) {
      # The source root is on the include path: <engine/x.hpp> is ours when
      # it is there; any other is a system header.
      inc = line
      sub(/^[ \t]*#[ \t]*include[ \t]*</, "", inc)
      sub(/>.*/, "", inc)
      if (!is_file(root inc)) continue
    } else continue
    if (tree_of(inc) != tree) continue
    to = folder_of(inc, tree)
    if (to == "" || to == from) continue
    if (((tree, to) in order) && order[tree, to] > order[tree, from]) continue
    key = rel " -> " inc
    if (key in known) { used[key] = 1; continue }
    printf "%s:%d: includes %s, but %s is not below %s\n", rel, n, inc, to, from
    bad++
  }
  close(path)
}
