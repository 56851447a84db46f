// Running-time polynomial of the block-wise alignment over a cut tree: the cost of
// enumerating the placements of k cores with n placements each is n^k. A CPolyTime
// keeps the two highest terms of such a cost; lower terms are dropped as terms are
// added. Coefficients and degrees are 16-bit and every sum wraps in 16 bits.
#pragma once

// The two terms of a running-time polynomial without the text buffer.
// Term 0 is coeff[0]*n^degree[0], term 1 is coeff[1]*n^degree[1].
struct _POLY_TIME {
    short coeff[2];
    short degree[2];
};

class CPolyTime {
public:
    // The zero polynomial 0*n^0 + 0*n^0.
    CPolyTime();
    // The two terms of the record as they stand (no reordering).
    CPolyTime(_POLY_TIME& record);
    // Two coefficients and two degrees; the terms are swapped when degree[1] is the higher.
    CPolyTime(short* coeffs, short* degrees);
    ~CPolyTime() {}

    void Zero();
    // Adds coefficient*n^degree, keeping the two highest terms.
    void Add(int coefficient, int degree);

    CPolyTime operator+(CPolyTime& other);
    CPolyTime& operator+=(CPolyTime& other);

    // -1, 0 or 1 comparing degree[0], coeff[0], degree[1], coeff[1] in that order.
    int CompareTo(CPolyTime& other);
    // The same over the leading term only.
    int CompareToByApproximation(CPolyTime& other);
    // True when the two polynomials differ in any term (true means different).
    bool AbsEqualsTo(CPolyTime& other);

    // Term 0 := 1*n^90; term 1 stays.
    void SetMaxTime();

    short Degree();
    short* Degrees();
    short* Coeffs();

    // "<c0>n^<d0>+<c1>n^<d1>"; the text lives in the object until the next call.
    char* toString();
    // Copies the two terms into the record; a null record is fatal.
    void Export(_POLY_TIME* record);

    short coeff[2];
    short degree[2];
    char text[256];
    short textLen;

private:
    // Term 0 and term 1 of this + other, without reordering.
    void sumInto(CPolyTime& other, short* c, short* d);
};
