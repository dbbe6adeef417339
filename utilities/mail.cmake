# The mail hand-off script
