# What `cmake --graphviz=<file>` draws: the product's own libraries and programs, so
# the layers can be read from the target graph. Tests, benchmarks, fuzz targets, test
# helpers and outside libraries are left out.
set(GRAPHVIZ_GRAPH_NAME "vocari")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_INTERFACE_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS
    "_test$" "_tests$" "^bench_" "^fuzz_" "_peer$" "^fault_on_thread$" "^vocari_test_" "^vocari_fake_engine"
    "^vocari_wire_capture$" "^vocari_engine_harness$" "^vocari_tsan_suppressions$" "^vocari_skin_generator$")
