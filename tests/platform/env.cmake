# Fixed zone, so the formatted local times are the same on every machine.
sptavrel_add_test(platform_env_test SOURCES env_test.cc LIBS platform_env TSAN ENV TZ=UTC)
