# `cmake --graphviz=deps.dot build` draws the project's own libraries and
# programs and how they link (README, Architecture); tests, benchmarks,
# generators and system libraries are left out.
set(GRAPHVIZ_GRAPH_NAME "alarmclock")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATED_TARGETS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS "^test_" "^bench_" "^crashreporter_.*_child$" "_imagegen$" "_soundgen$")
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
