# The listener every test program carries, which puts back after each test
# what it changed of the process's shared state.
tarnu_test(tarnu_test_guard_tests SOURCES core/shared_state_guard_test.cpp core/shown_text_check_test.cpp LIBS tarnu_i18n)
