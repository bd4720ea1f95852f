include(GoogleTest)
enable_testing()
