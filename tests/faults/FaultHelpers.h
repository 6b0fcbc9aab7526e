#pragma once

// Deliberate processor faults. The sanitizers would catch these before the processor
// does, so they are kept out of their reach; noinline keeps each fault in a frame of
// its own, and the volatile operands keep the compiler from proving anything.
namespace vocari::test {

[[gnu::noinline, gnu::no_sanitize_address, gnu::no_sanitize_undefined]] inline int readNull() {
    volatile int* nowhere = nullptr;
    return *nowhere;
}

[[gnu::noinline, gnu::no_sanitize_address, gnu::no_sanitize_undefined]] inline void writeTo(
    unsigned long address) {
    *reinterpret_cast<volatile int*>(address) = 1;
}

// The quotient goes to a volatile store: with only volatile operands, a caller that
// ignores the result lets the optimiser clone the function without it and drop the
// division, whose only other effect is undefined. noipa keeps it from cloning at all.
inline volatile int quotientSink;

[[gnu::noipa, gnu::no_sanitize_address, gnu::no_sanitize_undefined]] inline int divideByZero() {
    volatile int zero = 0;
    volatile int one = 1;
    quotientSink = one / zero;
    return quotientSink;
}

[[gnu::noinline, gnu::no_sanitize_address, gnu::no_sanitize_undefined]] inline int recurseForever(
    int depth) {
    // Far more than any stack holds; a variable bound keeps the compiler from calling
    // the recursion infinite.
    static volatile int limit = 1 << 30;
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth > limit) return frame[0];
    return recurseForever(depth + 1) + frame[0];
}

struct Counted {
    int& count;
    ~Counted() { ++count; }
};

// The fault happens in the frame that owns a local with a destructor: only unwind
// tables for the faulting instruction itself let that destructor run.
[[gnu::noinline, gnu::no_sanitize_address, gnu::no_sanitize_undefined]] inline int readNullHolding(
    int& destroyed) {
    Counted held{destroyed};
    volatile int* nowhere = nullptr;
    return *nowhere;
}

}  // namespace vocari::test
