.pragma library

// The heights of an open history entry's detail rows: a file, a picture and
// the note of items not listed 50 px, a folder 58 (its counts line), the
// content block 106, or 166 with its strip of pictures; 6 px apart.

const gap = 6
const least = 50

function row_height(kind, with_images) {
    if (kind === "content") return with_images ? 166 : 106
    return kind === "folder" ? 58 : least
}

// All the rows: `rows` of them, `folders` folders, the first the content
// block when `with_content`.
function panel_height(rows, folders, with_content, with_images) {
    if (rows <= 0) return 0
    const content = with_content ? 1 : 0
    return (rows - folders - content) * least + folders * row_height("folder", false)
           + content * row_height("content", with_images) + gap * (rows - 1)
}
