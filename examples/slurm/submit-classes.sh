#!/bin/sh
# Submits classes.sh as an array over the classes 1 to the file's largest
# label, then a job of its own that, once every task has ended well,
# concatenates the class files in class order: the model file of one whole
# trelm run. Nothing here waits: a failed task leaves the joining job
# pending (never satisfiable), to be cancelled with scancel.
set -e
# The largest label: the second number of every line that ends in a newline.
classes=$(awk '$2 > max { max = $2 } END { print max + 0 }' train.seq)
[ "$classes" -ge 1 ] || { echo "train.seq has no class label above 0" >&2; exit 1; }
jobid=$(sbatch --parsable --array=1-"$classes" classes.sh)
sbatch --dependency=afterok:"$jobid" --job-name=trelm-join \
  --wrap "for c in \$(seq 1 $classes); do cat class-\$c.txt; done > models.txt"
