# Files in folders another user may write, with real users (root gives files away; skipped
# without root).
sptavrel_add_test(platform_fs_test SOURCES trusted_file_test.cc LIBS platform_fs)
