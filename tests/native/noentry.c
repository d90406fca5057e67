/* A library without entry points: loaded and left alone. */
int quovant_test_noentry_value = 7;
