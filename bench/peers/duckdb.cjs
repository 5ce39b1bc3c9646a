// The SQL a user writes instead: DuckDB reads both files as numbered lines
// and writes the three reports' entries from one script of statements
// (anti-joins for unique1 and unique2, a join for common), CR LF line ends.
//
//   node duckdb.cjs MODULES FILE1 FILE2 [MEMORY_LIMIT]
//
// MODULES is the folder that npm installed @duckdb/node-api into; with a
// MEMORY_LIMIT (DuckDB's own setting, such as 300MB) it spills to the
// current directory.
//
// lower() folds the case of every letter DuckDB knows, where pairsift folds
// only A to Z: the two agree on ASCII text, which the bench inputs are. The
// reader splits at line-feeds only, with no CR LF or Ctrl-Z translation
// (none occur in the bench inputs).
"use strict";
const { createRequire } = require("module");
const path = require("path");

function quoted(text) {
    return "'" + text.replaceAll("'", "''") + "'";
}

function read_lines(file) {
    // No delimiter, quote or escape byte occurs in the inputs, so each line
    // is one column; row_number() over the scan in file order numbers it.
    return `SELECT row_number() OVER () - 1 AS n, coalesce(text, '') AS text
            FROM read_csv(${quoted(file)}, columns = {'text': 'VARCHAR'}, header = false,
                          delim = E'\\x01', quote = '', escape = '', new_line = '\\n',
                          auto_detect = false)`;
}

// A line has content when it holds a byte other than white space and
// control bytes; blank lines take no part.
const HAS_CONTENT = `regexp_matches(text, '[^\\x00-\\x20\\x7f]')`;

// Entries only, written as they are: no quoting, no header row.
const AS_TEXT = `(FORMAT csv, HEADER false, QUOTE '', ESCAPE '', DELIMITER E'\\x01', NEW_LINE E'\\r\\n')`;

function unique_report(name, file, own, other) {
    return `COPY (SELECT entry FROM (
                SELECT -2 AS n, ${quoted("Lines unique to " + file)} AS entry
                UNION ALL SELECT -1, ''
                UNION ALL SELECT n, n || E'\\t' || text FROM ${own} ANTI JOIN ${other} USING (k))
            ORDER BY n) TO ${quoted(name)} ${AS_TEXT}`;
}

function common_report(file1, file2) {
    const header = [`Lines common to both ${file1} and ${file2}`, `1st line in set is from ${file1}`,
                    `2nd lines on in set are matching lines from ${file2}`, "Sets are delineated by blank lines"];
    const rows = header.map((line, i) =>
        `SELECT ${i - header.length} AS n1, 0 AS part, 0 AS n2, ${quoted(line)} AS entry`);
    // A set is an empty line, the file1 line, then its file2 matches in order.
    return `COPY (SELECT entry FROM (
                ${rows.join(" UNION ALL ")}
                UNION ALL SELECT n, 0, 0, '' FROM keys1 SEMI JOIN keys2 USING (k)
                UNION ALL SELECT n, 1, 0, n || E'\\t' || text FROM keys1 SEMI JOIN keys2 USING (k)
                UNION ALL SELECT keys1.n, 2, keys2.n, keys2.n || E'\\t' || keys2.text
                          FROM keys1 JOIN keys2 USING (k))
            ORDER BY n1, part, n2) TO 'common' ${AS_TEXT}`;
}

function script(file1, file2, memory_limit) {
    const settings = memory_limit ? [`SET memory_limit = ${quoted(memory_limit)}`, `SET temp_directory = '.'`] : [];
    return settings.concat([
        `CREATE TEMP TABLE keys1 AS SELECT n, text, lower(text) AS k FROM (${read_lines(file1)}) WHERE ${HAS_CONTENT}`,
        `CREATE TEMP TABLE keys2 AS SELECT n, text, lower(text) AS k FROM (${read_lines(file2)}) WHERE ${HAS_CONTENT}`,
        unique_report("unique1", file1, "keys1", "keys2"),
        unique_report("unique2", file2, "keys2", "keys1"),
        common_report(file1, file2),
    ]);
}

async function main() {
    const [modules, file1, file2, memory_limit] = process.argv.slice(2);
    if (!file2) {
        console.error("usage: node duckdb.cjs MODULES FILE1 FILE2 [MEMORY_LIMIT]");
        process.exit(2);
    }
    const { DuckDBInstance } = createRequire(path.join(path.resolve(modules), "package.json"))("@duckdb/node-api");
    const instance = await DuckDBInstance.create(":memory:");
    const connection = await instance.connect();
    for (const statement of script(file1, file2, memory_limit))
        await connection.run(statement);
}

main().catch((error) => {
    console.error(error.message);
    process.exit(1);
});
