/* A library that needs a function nobody defines: loading it must fail at once, not at the
 * first call. */
extern int kvo_symbol_nobody_defines(void);

__attribute__((visibility("default"))) int CallsMissing(void) {
    return kvo_symbol_nobody_defines();
}
