# The writer is internal to the library: the suite builds its source directly.
add_account_test(loginjson)
target_sources(testloginjson PRIVATE ${PROJECT_SOURCE_DIR}/account/src/accountjson.cpp)
