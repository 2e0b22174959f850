#!/bin/sh
# Submits classes.sh, then, once every task has ended well, concatenates the
# class files in class order: the model file of one whole trelm run.
set -e
jobid=$(sbatch --parsable classes.sh)
# shellcheck disable=SC2016  # the loop runs in the job's shell
srun --dependency=afterok:"$jobid" sh -c \
  'for c in $(seq 1 10); do cat class-$c.txt; done > models.txt'
