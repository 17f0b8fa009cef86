sptavrel_add_test(platform_text_test SOURCES text_test.cc LIBS platform_text)
