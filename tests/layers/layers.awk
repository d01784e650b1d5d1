# The desktop's folders have an order: each includes only folders below it,
# so that a newcomer can tell which folder may use which. The order is the
# block after the line "<!-- desktop folder order -->" in docs/ARCHITECTURE.md,
# top first, one level a line; folders on one line may not include each other.
#   awk -v root=SRC/ -f layers.awk MAP KNOWN LIST
# KNOWN lists the include lines that go against the order today ("file ->
# header", paths below SRC); LIST has one source or header a line. Fails
# naming the file and the line of each include that goes against the order
# and is not known, each known one that is gone, and each folder of a listed
# file that the order leaves out.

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
    print "Each folder includes only folders below it (the order in docs/ARCHITECTURE.md)."
    exit 1
  }
  printf "layers: %d files, every include goes down the order\n", nfiles
  exit 0
}

function read_order(file,    line, on, n, f, i, level) {
  on = 0; level = 0
  while ((getline line < file) > 0) {
    if (line ~ /^<!-- desktop folder order -->/) { on = 1; continue }
    if (!on) continue
    if (line ~ /^```/) { if (on == 2) break; on = 2; continue }
    if (on != 2) continue
    sub(/#.*/, "", line)
    n = split(line, f, /[ \t]+/)
    if (n == 0 || (n == 1 && f[1] == "")) continue
    level++
    for (i = 1; i <= n; i++) if (f[i] != "") order[f[i]] = level
  }
  close(file)
  if (level == 0) { print "layers: no folder order found in " file > "/dev/stderr"; exit 2 }
}

function read_known(file,    line) {
  while ((getline line < file) > 0) {
    sub(/[ \t]*#.*/, "", line)
    if (line == "") continue
    known[line] = 1
  }
  close(file)
}

# "desktop/base/jobs/x.hpp" -> "base/jobs"; "" outside the desktop.
function folder_of(p,    f) {
  if (split(p, f, "/") < 4 || f[1] != "desktop") return ""
  return f[2] "/" f[3]
}

function check(path,    rel, from, line, n, inc, to, key) {
  rel = (index(path, root) == 1) ? substr(path, length(root) + 1) : path
  from = folder_of(rel)
  if (from == "") return
  if (!(from in order)) {
    if (!(from in unplaced)) {
      printf "%s: folder %s has no place in the order\n", rel, from
      unplaced[from] = 1; bad++
    }
    return
  }
  n = 0
  while ((getline line < path) > 0) {
    n++
    if (line !~ /^[ \t]*#[ \t]*include[ \t]*"/) continue
    inc = line
    sub(/^[ \t]*#[ \t]*include[ \t]*"/, "", inc)
    sub(/".*/, "", inc)
    to = folder_of(inc)
    if (to == "" || to == from) continue
    if ((to in order) && order[to] > order[from]) continue
    key = rel " -> " inc
    if (key in known) { used[key] = 1; continue }
    printf "%s:%d: includes %s, but %s is not below %s\n", rel, n, inc, to, from
    bad++
  }
  close(path)
}
