# SPDX-License-Identifier: LGPL-2.1-or-later
passwd_suite(history_parser_test INTERNAL SOURCES history_parser_test.cpp)
passwd_suite(history_test SOURCES history_record_test.cpp history_trim_test.cpp history_check_test.cpp
  history_fault_test.cpp FORKING HistoryFaultTest.ConcurrentProcessesLoseNoRecording)
