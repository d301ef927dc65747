.pragma library

// One free-text field (a name, a formula, a unit) of a table text, where ";" separates fields
// and "\n" lines. A text that carries either, or a quote, is quoted CSV style so that it stays
// one field; one that a spreadsheet would take for a formula gets a leading apostrophe.
// Numbers this program writes never come through here.
function field(text) {
    var s = String(text)
    // A text that already begins with the apostrophe and one of those gets one more, so the
    // workbook writer, which drops the apostrophe we add, gives the text back unchanged.
    if (/^[=+\-@\t\r]/.test(s) || /^'[=+\-@\t\r']/.test(s))
        s = "'" + s
    if (/[;"\r\n]/.test(s))
        s = "\"" + s.replace(/"/g, "\"\"") + "\""
    return s
}
