# The hardware-address tool
