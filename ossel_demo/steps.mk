# the renderer's steps, a source each in this folder: make links their
# objects into one (ossel_demo.o), CMake builds them for the host; all but
# the rasteriser serve the full-scan image too
OSSEL_STEPS := scene transform sincos raster frame export
