sptavrel_add_test(platform_text_test SOURCES text_test.cc url_mask_test.cc LIBS platform_text)
