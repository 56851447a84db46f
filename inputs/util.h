// Residue codes, secondary-structure codes, the constant residue tables and the
// small stateless helpers shared by every part of the program.
#pragma once

// Residue code: A R N D C Q E G H I L K M F P S T W Y V are 0..19; 20 is any other.
// Letter coding: AA1Coding[AA2SUB[upper(letter) - 'A']] for letters A..Z.
extern const int AA2SUB[26];
extern const unsigned char AA1Coding[21];
extern const char* const AA3Coding[26];
extern const char* const AA2Name[21];
extern const int maxAcc[21];
extern const float PSM_aver[21];
extern const int POW2[31];
extern const int POW3[11];

// Residue code of a letter in either case; 20 for anything that is not A..Z.
int residueCode(char letter);

class ToolKit {
public:
    static char convertToChar(int code);
    static int convertSStoInt(char letter);
    static char convertSStoChar(int code);
    static char AlignSymbol(int a, int b);
    static int round(float x);
    static bool isAA(char c);
    static bool isEmpty(const char* text);
    static void allege(bool condition, const char* message);
    static void ShuffleArray(const int* in, int* out, int n);
    static void sort(int* items, int n, bool ascending);
    static void sort(double* items, int n, bool ascending);
    static int GEint(const void* a, const void* b);
    static int GEdouble(const void* a, const void* b);
    static int LEint(const void* a, const void* b);
    static int LEdouble(const void* a, const void* b);
    static float sumOfColumn(const float* m, int column, int rows, int rowLength);
    static float sumOfRow(const float* m, int row, int rows, int rowLength);
    static float sumOfMatrix(const float* m, int rows, int rowLength);
};

int rand_node_compare(const void* a, const void* b);
int pow(int base, int exponent);
int pow2(int n);
int pow3(int n);
bool isEmpty(const char* text);
