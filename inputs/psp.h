// Reader of PSP files (PSI-BLAST ASCII position-specific matrices) into a query's
// PSP table, and the white-space trimming helper.
#pragma once

class Config;

class PSPInfo {
public:
    explicit PSPInfo(Config* config);
    ~PSPInfo();

    // Reads the PSP file at path into table (rows of 21 shorts; row k holds the
    // file's position k + 1) and returns true when the file is to be used.
    // *length is the query length; -1 means no length is told: the reader then sets
    // it to the number of rows read, and the table must hold MAX_ROWS rows (a
    // position beyond MAX_ROWS ends the reading). Messages go to "PSP_error.log".
    bool Load(const char* path, short* table, int* length);

    static constexpr int MAX_ROWS = 1199;

    Config* config;  // read for debug_level only
};

// Pointer to the first character of text that is not a blank, tab, newline or
// carriage return; null for a null text, an empty text or a text of nothing else.
char* trim(char* text);
const char* trim(const char* text);
