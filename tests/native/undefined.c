/* A library that needs a symbol nothing provides: the loader refuses it. */
extern void quovant_test_missing_symbol(void);

void quovant_test_call_missing(void)
{
    quovant_test_missing_symbol();
}
