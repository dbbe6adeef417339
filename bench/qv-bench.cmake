# qv-bench: the jobs driven from the command line
