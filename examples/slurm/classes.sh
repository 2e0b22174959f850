#!/bin/sh
# One trelm job per class, as a job array: task c trains class c alone.
# submit-classes.sh submits it and joins the class files afterwards.
#SBATCH --job-name=trelm-class
#SBATCH --array=1-10
#SBATCH --cpus-per-task=4
export TRELM_THREADS="$SLURM_CPUS_PER_TASK"
trelm -s 8 -n 256 -i "$SLURM_ARRAY_TASK_ID" train.seq "class-$SLURM_ARRAY_TASK_ID.txt"
